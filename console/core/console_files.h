// What the console saves: the log and the monitor's lines, as files the
// technician opens on any machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

// The log's lines as a text file: UTF-8 with a byte-order mark (so Windows
// editors do not read the Chinese as the system's code page), CRLF line ends.
std::string LogFileText(const std::vector<std::string>& lines);

// Writes content to the file at path (UTF-8), replacing it; only a regular
// file, never through a link (out_file.h). Returns the reason in Chinese
// when that failed, empty on success.
std::string WriteFile(std::string_view path, std::string_view content);

// The question before a save replaces the file at path, which exists.
std::string ReplaceQuestion(std::string_view path);

// The monitor's save format, chosen by the file's extension: ".csv" (any
// case) gives CSV, everything else text.
bool IsCsvPath(std::string_view path);
// ".pcapng" (any case): a capture file.
bool IsPcapngPath(std::string_view path);

}  // namespace pelmo
