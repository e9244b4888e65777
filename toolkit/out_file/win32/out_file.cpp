/*
 * Opens the file first and then checks the open handle rather than the name, so what was checked
 * is what gets written. The handle must pass each refusal before the file is emptied and wrapped
 * as a C stream, which the caller owns and closes.
 */
#include "out_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace zavo {
namespace {

// UTF-8 as the console gives it; a name that is not UTF-8 is taken in the
// system's code page, as a command line gives it.
std::wstring Wide(const std::string& text) {
  // Strict UTF-8 goes first: MB_ERR_INVALID_CHARS makes bad bytes fail instead of being replaced,
  // which gives the code page its turn.
  for (const UINT page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    const DWORD strict = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    // This first call only measures. The length is passed explicitly, so n counts no terminating
    // null; empty text gives 0 on both pages and ends as an empty name.
    const int n = MultiByteToWideChar(page, strict, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) continue;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(page, strict, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
  }
  return {};
}

std::string SystemText(DWORD error) {
  return "system error " + std::to_string(error);
}

}  // namespace

std::FILE* OpenOutFile(const std::string& path, OutMode mode, std::string& why) {
  const bool append = mode == OutMode::kAppendText;
  const std::wstring name = Wide(path);
  if (name.empty()) {
    why = "no file name";
    return nullptr;
  }
  // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as itself and refused
  // below, never followed.
  const DWORD access = GENERIC_WRITE;
  const DWORD share = FILE_SHARE_READ;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  bool created = false;
  HANDLE file = CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    file = CreateFileW(name.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
    created = file != INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Opening a folder without FILE_FLAG_BACKUP_SEMANTICS also fails with access denied, hence the
    // double wording.
    why = error == ERROR_ACCESS_DENIED ? "access is denied (or it is a folder)"
          : error == ERROR_FILE_EXISTS ? "it appeared while it was being made; try again"
                                       : SystemText(error);
    return nullptr;
  }
  const auto fail = [&](std::string text) -> std::FILE* {
    CloseHandle(file);
    why = std::move(text);
    return nullptr;
  };
  if (GetFileType(file) != FILE_TYPE_DISK) return fail("it is a pipe or a device, not a file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) == FALSE) return fail(SystemText(GetLastError()));
  // Tested before the folder attribute, because a link to a folder carries both.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail("it is a link (a reparse point); name the file itself");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail("it is a folder");
  if (!created && info.nNumberOfLinks > 1) {
    return fail("it has other names too (hard links), so writing it would change a file elsewhere; name a new file");
  }
  // A new handle stands at offset 0, so this cuts the file to nothing. It comes after the checks
  // so that a refused file keeps its contents.
  if (!append && !created && SetEndOfFile(file) == FALSE) return fail(SystemText(GetLastError()));
  // On success fd owns the handle: from here _close must end it, and fail, which calls
  // CloseHandle, may no longer be used.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), append ? _O_APPEND | _O_TEXT : _O_BINARY);
  if (fd < 0) return fail("cannot use the file");
  std::FILE* out = _fdopen(fd, append ? "a" : "wb");
  if (out == nullptr) {
    _close(fd);
    why = "cannot use the file";
    return nullptr;
  }
  return out;
}

}  // namespace zavo
