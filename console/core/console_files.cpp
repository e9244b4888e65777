#include "console_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace pelmo {

std::string LogFileText(const std::vector<std::string>& lines) {
  std::string text = "\xEF\xBB\xBF";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string WriteFile(std::string_view path, std::string_view content) {
  // The path comes from the system's save dialog; as UTF-8 it names the
  // same file on every platform, Chinese folder names included.
  const std::u8string utf8(path.begin(), path.end());
  std::ofstream file(std::filesystem::path(utf8), std::ios::binary | std::ios::trunc);
  if (!file) return "无法写入文件 " + std::string(path) + ": " + std::strerror(errno);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  if (!file) return "写入文件 " + std::string(path) + " 失败: " + std::strerror(errno);
  return {};
}

namespace {

// Whether path ends in extension (".csv"), in any case.
bool HasExtension(std::string_view path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  std::string ext(path.substr(path.size() - extension.size()));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == extension;
}

}  // namespace

bool IsCsvPath(std::string_view path) {
  return HasExtension(path, ".csv");
}

bool IsPcapngPath(std::string_view path) {
  return HasExtension(path, ".pcapng");
}

}  // namespace pelmo
