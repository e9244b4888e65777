/*
 * Reads a file in 64 KB chunks and stops once the total passes the limit, so at most one chunk
 * more than that is stored.
 */
#include "capture_load.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zavo::pcapng {

bool LoadCaptureFile(const std::string& path, std::string& out, std::string& why) {
  out.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    why = std::string("cannot read it: ") + std::strerror(errno);
    return false;
  }
  char chunk[65536];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    out.append(chunk, got);
    if (out.size() > kLargestCaptureFile) {
      why = "it is larger than any capture of the line (" + std::to_string(kLargestCaptureFile >> 20) + " MB)";
      std::fclose(file);
      return false;
    }
    // A short read means the end of the file or an error; ferror tells them apart, and must be
    // asked before fclose.
    if (got < sizeof chunk) break;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) why = "cannot read it";
  return !failed;
}

}  // namespace zavo::pcapng
