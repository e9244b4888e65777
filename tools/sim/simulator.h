// The simulator proper: follows the line, names every frame the library
// sends in the shared words, keeps the keypads' displays, and sends the
// keypads' and evaluators' frames on command.
//
// Output lines (each flushed as it is written):
//   HH:MM:SS.mmm rx <frame> [<hex>]        a frame from the library, e.g.
//                                          "rx keypad 1 ack [FF 68 02 02 68 65 01 66 16]"
//   HH:MM:SS.mmm rx garbage [<hex>]        bytes that belong to no frame
//   HH:MM:SS.mmm rx incomplete frame [<hex>]  a frame start cut off by silence
//   HH:MM:SS.mmm tx <what> [<hex>]         a frame sent on command, e.g.
//                                          "tx keypad 1 recall [FF 68 02 02 68 65 01 66 16]"
//   keypad N display: waiting WW, number NNNN   the answer to show
// With Options::echo the library's bytes also go back to it, unprinted.
//   error: <message>                       a command that could not be run
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"
#include "describe.h"
#include "line_pace.h"
#include "protocol.h"
#include "serial_device.h"

namespace zavo::sim {

// What a keypad shows: the two-digit waiting count and the four-digit
// number, each digit 0-9, '-' for a cleared digit, '?' for anything else.
struct KeypadDisplay {
  std::string waiting;
  std::string number;

  friend bool operator==(const KeypadDisplay&, const KeypadDisplay&) = default;
};

// The current display of every keypad the line has addressed.
class KeypadBoard {
 public:
  // Takes note of a frame from the library; frames other than displays
  // change nothing.
  void Note(std::string_view frame);

  [[nodiscard]] std::optional<KeypadDisplay> Display(std::uint8_t address) const;

  // One line per keypad, by address, e.g. "keypad 1 display: waiting 05,
  // number 0123".
  [[nodiscard]] std::vector<std::string> Lines() const;

 private:
  std::map<std::uint8_t, protocol::Description> displays_;
};

class Simulator {
 public:
  using Sink = std::function<void(const std::string& line)>;
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Least time between the starts of two sent frames, so that each one is
    // delivered to the library on its own (it needs more than 100 ms of
    // silence between deliveries). 0 sends at once.
    std::chrono::milliseconds gap{200};
    // Silence after which a half-received frame is reported as incomplete.
    std::chrono::milliseconds flushAfter{300};
    // After the end of input: how long the line must be quiet before the
    // simulator ends, and the most it waits for that.
    std::chrono::milliseconds linger{500};
    std::chrono::milliseconds lingerCap{3000};
    // Reads and writes at the real line's 960 bytes a second: the library
    // meets a line that drains no faster than the counter's, and each
    // received frame is stamped with the time its last byte would arrive.
    // Every byte is still read, in order, only later when the library
    // sends faster than the line carries.
    bool lineRate = false;
    // Plays a two-wire adapter that hears its own transmitter: every byte
    // from the library goes back to it this long after it arrived, at the
    // line's pace. Unset: no echo.
    std::optional<std::chrono::milliseconds> echo;
  };

  Simulator(SerialDevice& device, Sink sink, Options options);

  // Runs the command stream read from the console until quit, the end of
  // input or the console's stop request. At the end of input the commands
  // before it run first (waits included) and the line is followed until it
  // has been quiet for linger. Returns 0, or 1 when the device went away.
  int Run(Console& console);

  // The pieces of Run, for tests that drive the line themselves. Bytes
  // without times arrived now.
  void Received(std::string_view bytes);
  void Received(std::string_view bytes, const std::vector<Clock::time_point>& times);
  void Silence();
  [[nodiscard]] const KeypadBoard& board() const { return board_; }

 private:
  enum class Step { kDone, kWait, kRetry, kQuit };

  Step RunCommand(const std::string& line, Clock::time_point now, Clock::time_point& resumeAt);
  // The steps of Run's loop, in the order of a turn.
  struct Loop;
  // Runs the commands that are due; false on quit.
  bool RunDueCommands(Loop& loop, Clock::time_point& now);
  void PaceOutput(Clock::time_point& now);
  // True once input has ended, all is sent and the line has been quiet long
  // enough.
  bool Lingered(Loop& loop, Clock::time_point now);
  [[nodiscard]] int WaitTimeout(const Loop& loop, Clock::time_point now) const;
  // Reads what the line has, at its pace; false when the device went away.
  bool ReadLine(Loop& loop, const Readiness& ready);
  static void ReadCommands(Console& console, Loop& loop);
  void Emit(const TimedPiece& timed);
  void Print(const std::string& line);
  void PrintStamped(const std::string& text, Clock::time_point at = Clock::now());
  // Hands the device the bytes whose line time has come; false when it failed.
  bool SendDue(Clock::time_point now);
  // Starts the echo whose time has come and hands the device what of it
  // has crossed the line.
  void EchoDue(Clock::time_point now);
  // When the echo next needs the loop.
  [[nodiscard]] std::optional<Clock::time_point> EchoAt() const;

  SerialDevice& device_;
  Sink sink_;
  Options options_;
  TimedAssembler assembler_;
  KeypadBoard board_;
  Clock::time_point nextSend_{};
  LineReceiver receiver_;
  LineSender sender_;
  std::string sending_;  // the line printed once the frame going out has crossed the line
  // The echo: bytes heard, each with the time it goes back, and the line
  // that carries them back.
  std::deque<std::pair<Clock::time_point, std::string>> echoWaiting_;
  LineSender echoSender_;
};

// The wall-clock time of day as HH:MM:SS.mmm, now or at a moment of the
// steady clock.
std::string TimeStamp();
std::string TimeStamp(Simulator::Clock::time_point at);

}  // namespace zavo::sim
