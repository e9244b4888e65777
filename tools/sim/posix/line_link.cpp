#include "line_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zavo::sim {
namespace {

// Where a symbolic link leads; empty when path is none.
std::string LinkTarget(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
  if (n < 0) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

}  // namespace

// Makes link lead to target. A link left by a simulator that has ended (its
// line is gone) is replaced; one that still leads to a live line belongs to
// another simulator, or to a port someone set up, and is left alone.
bool MakeLink(const std::string& target, const std::string& link) {
  struct stat info {};
  if (lstat(link.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      std::fprintf(stderr, "zavo-sim: %s exists and is not a symbolic link; not replacing it\n", link.c_str());
      return false;
    }
    struct stat line {};
    if (stat(link.c_str(), &line) == 0) {
      std::fprintf(stderr,
                   "zavo-sim: %s already leads to %s, a line in use (another simulator?); stop that one or choose "
                   "another --link\n",
                   link.c_str(), LinkTarget(link).c_str());
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "zavo-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Removes the link only while it is still this simulator's own: another
// may have taken the name since.
void RemoveOwnLink(const std::string& target, const std::string& link) {
  if (LinkTarget(link) == target) unlink(link.c_str());
}

const char* LocalLineSynopsis() {
  return "usage: zavo-sim [--device PATH] [--link PATH] [--gap MS] [--line-rate | --no-line-rate]\n"
         "                [--echo[=MS]]\n"
         "       zavo-sim --listen [HOST:]PORT [--rfc2217] [--gap MS] [--line-rate | --no-line-rate]\n"
         "                [--echo[=MS]]\n";
}

const char* LocalLineOptions() {
  return "  --device PATH   use this serial device (raw 9600 8N1) instead of a new pseudo-terminal\n"
         "  --link PATH     also make PATH a symbolic link to the line, e.g. for ZAVO_COM1=PATH\n";
}

}  // namespace zavo::sim
