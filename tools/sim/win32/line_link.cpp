/*
 * Stands in for the link functions where symbolic links to a pseudo-terminal are not offered, and
 * supplies the matching usage text.
 */
#include "line_link.h"

#include <cstdio>

namespace zavo::sim {

bool MakeLink(const std::string& /*target*/, const std::string& link) {
  std::fprintf(stderr, "zavo-sim: cannot link %s: --link needs Linux\n", link.c_str());
  return false;
}

// Nothing to remove, since MakeLink always fails before creating anything.
void RemoveOwnLink(const std::string& /*target*/, const std::string& /*link*/) {}

const char* LocalLineSynopsis() {
  return "usage: zavo-sim --listen [HOST:]PORT [--rfc2217] [--gap MS] [--line-rate | --no-line-rate]\n"
         "                [--echo[=MS]]\n";
}

const char* LocalLineOptions() {
  return "  (the pseudo-terminal, --device PATH and --link PATH need Linux; on Windows the\n"
         "  simulator serves its line with --listen)\n";
}

}  // namespace zavo::sim
