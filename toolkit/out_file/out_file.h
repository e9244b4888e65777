// A file a program writes at a name a person gave (a log, a capture, a
// saved monitor): that name may lie in a folder other users write to, such
// as /tmp, where one of them can plant a link to a file of the writer's, or
// a FIFO that would hang the writer. Only a regular file is written: never
// through a symbolic link, never a FIFO, a device or a folder, never a file
// with other names (hard links); a new file is made, not found, with mode
// 0644 (less what the umask takes). Shared by the terminal tool and the
// console; each backend implements it for its system (out_file.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace zavo {

enum class OutMode {
  kAppendText,  // a log: kept, written at its end, in the system's text mode
  kReplace,     // a capture or a saved view: emptied first, written as bytes
};

// The open file, or null and why not in a person's words (without the
// path, which the caller names). path is UTF-8 on Windows.
std::FILE* OpenOutFile(const std::string& path, OutMode mode, std::string& why);

}  // namespace zavo
