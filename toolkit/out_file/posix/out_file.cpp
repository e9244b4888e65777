#include "out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zavo {
namespace {

std::string Refusal(int error) {
  switch (error) {
    case ELOOP:
      return "it is a symbolic link; name the file itself";
    case ENXIO:
      return "it is a FIFO or a socket, not a file";
    case EISDIR:
      return "it is a folder";
    case EEXIST:
      return "it appeared while it was being made; try again";
    default:
      return std::strerror(error);
  }
}

}  // namespace

std::FILE* OpenOutFile(const std::string& path, OutMode mode, std::string& why) {
  const bool append = mode == OutMode::kAppendText;
  // O_NONBLOCK: a FIFO fails at once (ENXIO) or opens without waiting for
  // a reader, and is then refused below; it is cleared once the file is
  // known to be a file.
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = -1;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    // Made here or not at all: a name planted in the meantime is refused.
    do fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    while (fd < 0 && errno == EINTR);
    created = fd >= 0;
  }
  if (fd < 0) {
    why = Refusal(errno);
    return nullptr;
  }
  struct stat st {};
  const auto fail = [&](std::string text) -> std::FILE* {
    ::close(fd);
    why = std::move(text);
    return nullptr;
  };
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return fail("it is a FIFO or a socket, not a file");
  if (!S_ISREG(st.st_mode)) return fail("it is a device or another special file, not a regular file");
  if (!created && st.st_nlink > 1) {
    return fail("it has other names too (" + std::to_string(st.st_nlink) +
                " hard links), so writing it would change a file elsewhere; name a new file");
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return fail(std::strerror(errno));
  if (!append && !created && ::ftruncate(fd, 0) != 0) return fail(std::strerror(errno));
  std::FILE* file = ::fdopen(fd, append ? "a" : "w");
  if (file == nullptr) return fail(std::strerror(errno));
  return file;
}

}  // namespace zavo
