// The console's fixed texts: event log lines, the port list and the program
// title. All texts are UTF-8; a window that needs another encoding converts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "event_line.h"

namespace pelmo {

// The caller event's line is the shared words' (event_line.h), so the
// terminal tool prints the same.
using zavo::words::CallerEventLine;

// Port number n as the console's windows name it: "com3".
std::string ShownPortName(int32_t port);

// The port list of the window: "com1" .. "com18"; index i stands for port
// number i + 1.
inline constexpr int kPortCount = 18;
std::array<std::string, kPortCount> PortList();

// The program title: the executable's file name (directories, with '/' or
// '\\', removed) up to its first dot, every character after the first lowered
// ("PELMO.EXE" gives "Pelmo").
std::string ProgramTitle(std::string_view executablePath);

// Texts of the window and its boxes.
inline constexpr std::string_view kFormCaption = "呼叫器调试程序";
inline constexpr std::string_view kNoPortText = "端口号没有设置！";
// The frame text that the hidden test button decodes.
inline constexpr std::string_view kSampleFrameText = "FF680404680201030B16";
// Shown when the library failed to open a port without saying why.
inline constexpr std::string_view kOpenFailedFallback = "Error opening serial port";

// Why port number port (device its mapping, empty when unknown) did not
// open and what the technician can do, in Chinese, from the library's code
// (ZAVO_ERROR_*): two lines, "原因：…" and "处理：…". From the library's
// detail (GetComErrorDetail) it takes what the system told: the holder's
// pid and program, the device's owner, group and mode and whether joining
// the group helps, so the box says what the terminal tool says.
std::string OpenFailureAdvice(int32_t code, int32_t port, const std::string& device, const std::string& detail = {});

// Where text names a path or an address that a box must keep on one line
// ("/dev/serial/by-id/usb-...", "tcp://10.1.2.3:4001", "\\\\.\\COM10"):
// each as its first byte and length. A path ends at a blank, a bracket,
// a non-ASCII character or a full stop or comma that ends the sentence.
struct TextRun {
  std::size_t start;
  std::size_t length;
};
std::vector<TextRun> PathRuns(std::string_view text);

// The status after an evaluator prompt (caption 请评价, 欢迎光临, 1米线) to
// evaluator: sent, or not sent and why, as far as the library's result and
// its link state (ZAVO_STATE_*) tell. waitsForRating: the library also
// refuses the prompt during an evaluation.
std::string PromptStatusText(std::string_view caption, int32_t evaluator, bool notSent, int32_t state,
                             bool waitsForRating);

}  // namespace pelmo
