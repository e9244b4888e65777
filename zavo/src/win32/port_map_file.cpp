// The port map's file on Windows: the user's %APPDATA%\Zavo\ports.conf,
// for lines behind a device server (a COMn name is its own device here).
#include "port_map_file.h"

#include <string>
#include <vector>

#include "port_name.h"
#include "port_open.h"
#include "win32.h"

namespace zavo {
namespace {

// A map has a line per port; anything larger is not one.
constexpr DWORD kLargestMap = 64 * 1024;

// The first call only measures and the second fills the string. The length is passed explicitly,
// so no terminator is counted. Empty text returns early because the API treats a zero length as an
// error, and a failed measurement also gives an empty string.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
  }
  return narrow;
}

std::wstring AppData() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", buffer, MAX_PATH + 1);
  // On success the count excludes the terminator; when the buffer is too small it is the size
  // needed, terminator included. With room for 261 characters, 260 still fits and anything above
  // means nothing usable was copied. Zero covers an unset variable.
  if (n == 0 || n > MAX_PATH) return {};
  return buffer;
}

std::wstring Folder() {
  const std::wstring appData = AppData();
  return appData.empty() ? std::wstring() : appData + L"\\Zavo";
}

// INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a path that does not exist
// would pass for a link and a first save would be refused.
bool IsLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Reads a regular file of at most kLargestMap bytes; false with reason, or
// false with no reason when there is no such file.
bool ReadWhole(const std::wstring& path, std::string& text, std::string& reason) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing file or folder leaves reason empty, which is how callers tell "no map yet" from a
    // map that cannot be read.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) reason = win32::SystemText(error);
    return false;
  }
  bool ok = false;
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    reason = "not a regular file";
  } else if (GetFileSizeEx(file, &size) == FALSE) {
    reason = win32::SystemText(GetLastError());
  } else if (size.QuadPart > kLargestMap) {
    // A file of exactly 65536 bytes is still read; 65537 is refused.
    reason = "larger than a port map (64 KiB)";
  } else {
    text.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // An empty file skips the read and succeeds with got at 0. Otherwise the resize below trims
    // the text if the file shrank after its size was taken.
    ok = text.empty() || (ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) != FALSE);
    if (ok) text.resize(got);
    if (!ok) reason = win32::SystemText(GetLastError());
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

MapTargets PortMapTargets() {
  return MapTargets::kNetworkOnly;
}

std::string UserPortMapPath() {
  const std::wstring folder = Folder();
  return folder.empty() ? std::string() : Narrow(folder + L"\\ports.conf");
}

// The result holds one entry even without a map: path is empty when there is no APPDATA, and a
// failed read leaves its cause in reason.
std::vector<PortMapFile> ReadPortMapFiles() {
  PortMapFile file;
  file.source = PortSource::kUserFile;
  file.path = UserPortMapPath();
  if (!file.path.empty()) {
    std::string text;
    if (ReadWhole(Wide(file.path), text, file.reason)) file.text = std::move(text);
  }
  return {file};
}

// Nothing on disk is touched until the line has passed its check. The new map is then built in
// full beside the old one and moved over it, so a failure at an earlier step leaves the old map as
// it was. path is set first because the error texts use it.
bool SaveUserPortLine(const std::string& name, const std::string& target, std::string& path, std::string& error) {
  path = UserPortMapPath();
  std::string port;
  if (!CheckUserPortLine(name, target, PortMapTargets(), port, error)) return false;
  const std::wstring folder = Folder();
  if (folder.empty()) {
    error = "no APPDATA folder for this user, so no port map of the user's";
    return false;
  }
  // A folder that already exists is the usual case and counts as success.
  if (CreateDirectoryW(folder.c_str(), nullptr) == FALSE && GetLastError() != ERROR_ALREADY_EXISTS) {
    error = "cannot create " + Narrow(folder) + ": " + win32::SystemText(GetLastError());
    return false;
  }
  const std::wstring file = folder + L"\\ports.conf";
  if (IsLink(GetFileAttributesW(folder.c_str())) || IsLink(GetFileAttributesW(file.c_str()))) {
    error = path + " or its folder is a link; the map is not written";
    return false;
  }
  std::string text;
  std::string reason;
  // A missing map goes on with empty text, so the first save creates it. Any other failure must
  // stop here: rewriting from empty text would lose the user's existing lines.
  if (!ReadWhole(file, text, reason) && !reason.empty()) {
    error = path + ": " + reason + "; the map is not written";
    return false;
  }
  const std::string updated = WithPortLine(text, port, target);
  // Staying in the same folder keeps the final move on one volume, and the process id keeps two
  // processes apart: process 4120 writes ports.conf.4120.new.
  const std::wstring temporary = file + L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
  const HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    error = "cannot write in " + Narrow(folder) + ": " + win32::SystemText(GetLastError());
    return false;
  }
  DWORD wrote = 0;
  // A short write counts as failure, and the flush comes before the move so that the map's name
  // does not pass to data still in the cache.
  const bool written = WriteFile(out, updated.data(), static_cast<DWORD>(updated.size()), &wrote, nullptr) != FALSE &&
                       wrote == updated.size() && FlushFileBuffers(out) != FALSE;
  // Taken before CloseHandle and DeleteFileW, either of which may overwrite it.
  const DWORD writeError = GetLastError();
  CloseHandle(out);
  if (!written) {
    DeleteFileW(temporary.c_str());
    error = "cannot write " + path + ": " + win32::SystemText(writeError);
    return false;
  }
  if (MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE) {
    error = "cannot replace " + path + ": " + win32::SystemText(GetLastError());
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace zavo
