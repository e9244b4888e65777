// zavo metrics: the numbers of the lines that the hosts of this machine
// hold, for an operations team's Prometheus.
#pragma once

#include "cli.h"

namespace zavo::cli {

// Runs until Ctrl-C or a termination request; the exit code.
int RunMetrics(const Invocation& inv);

}  // namespace zavo::cli
