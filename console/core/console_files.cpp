#include "console_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "out_file.h"
#include "shown_text.h"

namespace pelmo {

std::string LogFileText(const std::vector<std::string>& lines) {
  std::string text = "\xEF\xBB\xBF";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string WriteFile(std::string_view path, std::string_view content) {
  // The path comes from the system's save dialog, as UTF-8; it may name a
  // link or a FIFO that another user left in a shared folder, which the
  // checked opening refuses, with the system's reason in its English.
  std::string why;
  std::FILE* file = zavo::OpenOutFile(std::string(path), zavo::OutMode::kReplace, why);
  if (file == nullptr) return "无法写入文件 " + zavo::ShownText(path) + ": " + why;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const int error = errno;
  if (std::fclose(file) != 0 || !written) {
    return "写入文件 " + zavo::ShownText(path) + " 失败: " + std::strerror(written ? errno : error);
  }
  return {};
}

std::string ReplaceQuestion(std::string_view path) {
  return "文件 " + zavo::ShownText(path) + " 已存在。\n要替换它吗？";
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
