// The --stats table: each device's counts as a technician reads them at a
// glance, and the same as one JSON object.
#pragma once

#include <string>

#include "line_stats.h"

namespace zavo::cli {

// Lines ending in '\n'; a device with wrong check bytes or refused repeats,
// and a noisy line, are marked so they stand out.
std::string StatsText(const LineStats& stats);
// One line, no '\n'.
std::string StatsJson(const LineStats& stats);

}  // namespace zavo::cli
