#include "simulator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <optional>

#include "codec.h"
#include "commands.h"
#include "describe.h"
#include "frame_words.h"
#include "stamps.h"

namespace zavo::sim {
namespace {

int MillisecondsUntil(Simulator::Clock::time_point deadline, Simulator::Clock::time_point now) {
  if (deadline <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

// What the library sent: the simulator, at the devices' end, is not told why.
protocol::Description FromLibrary(std::string_view frame) {
  return protocol::Describe(frame, protocol::Direction::kToDevices);
}

bool IsDisplay(const protocol::Description& d) {
  return d.frameLength != 0 && d.trailing == 0 && d.endOk &&
         (d.kind == protocol::FrameKind::kDisplay || d.kind == protocol::FrameKind::kClearNumber);
}

}  // namespace

void KeypadBoard::Note(std::string_view frame) {
  const protocol::Description d = FromLibrary(frame);
  if (IsDisplay(d)) displays_[d.address] = d;
}

std::optional<KeypadDisplay> KeypadBoard::Display(std::uint8_t address) const {
  const auto it = displays_.find(address);
  if (it == displays_.end()) return std::nullopt;
  return KeypadDisplay{it->second.waiting, it->second.number};
}

std::vector<std::string> KeypadBoard::Lines() const {
  std::vector<std::string> lines;
  for (const auto& [address, d] : displays_) lines.push_back(words::Head(d, words::Language::kEnglish));
  return lines;
}

std::string TimeStamp() {
  return TimeStamp(Simulator::Clock::now());
}

// Stamps are taken from the steady clock against one reading of the local
// time, so a frame stamped later never reads earlier, whatever the two
// clocks' readings round to.
std::string TimeStamp(Simulator::Clock::time_point at) {
  static const Simulator::Clock::time_point steadyAnchor = Simulator::Clock::now();
  static const double localAnchor = words::LocalTimeNow();
  const double since = std::chrono::duration<double>(at - steadyAnchor).count();
  return words::TimeOfDay(localAnchor + since / 86400.0);
}

Simulator::Simulator(SerialDevice& device, Sink sink, Options options)
    : device_(device), sink_(std::move(sink)), options_(options) {}

void Simulator::Print(const std::string& line) {
  sink_(line);
}

void Simulator::PrintStamped(const std::string& text, Clock::time_point at) {
  sink_(TimeStamp(at) + " " + text);
}

void Simulator::Emit(const TimedPiece& timed) {
  const Piece& piece = timed.piece;
  switch (piece.kind) {
    case Piece::Kind::kFrame:
      board_.Note(piece.bytes);
      PrintStamped("rx " + words::Meaning(FromLibrary(piece.bytes), words::Language::kEnglish) + " [" +
                       HexPairs(piece.bytes) + "]",
                   timed.at);
      break;
    case Piece::Kind::kGarbage:
      PrintStamped("rx garbage [" + HexPairs(piece.bytes) + "]", timed.at);
      break;
    case Piece::Kind::kIncomplete:
      PrintStamped("rx incomplete frame [" + HexPairs(piece.bytes) + "]", timed.at);
      break;
  }
}

void Simulator::Received(std::string_view bytes) {
  Received(bytes, std::vector<Clock::time_point>(bytes.size(), Clock::now()));
}

void Simulator::Received(std::string_view bytes, const std::vector<Clock::time_point>& times) {
  if (options_.echo && !bytes.empty()) {
    // Bytes read together go back together, from the first one's time on,
    // at the line's pace.
    const Clock::time_point at = (times.empty() ? Clock::now() : times.front()) + *options_.echo;
    echoWaiting_.emplace_back(at, std::string(bytes));
  }
  for (const TimedPiece& piece : assembler_.Feed(bytes, times)) Emit(piece);
}

void Simulator::Silence() {
  for (const TimedPiece& piece : assembler_.Flush()) Emit(piece);
}

bool Simulator::SendDue(Clock::time_point now) {
  const std::size_t due = sender_.Due(now);
  if (due == 0) return true;
  std::string error;
  const long handed = device_.WriteSome(sender_.Next(due), error);
  if (handed < 0) {
    sender_ = LineSender();
    PrintStamped("error: " + sending_ + " not sent: " + error);
    sending_.clear();
    return false;
  }
  sender_.Handed(static_cast<std::size_t>(handed), due, now);
  if (!sender_.busy()) {
    PrintStamped(sending_, sender_.LastAt());
    sending_.clear();
    nextSend_ = sender_.LastAt() + options_.gap;
  }
  return true;
}

void Simulator::EchoDue(Clock::time_point now) {
  while (!echoWaiting_.empty() && echoWaiting_.front().first <= now) {
    // Its first byte has crossed back at its time; an echo still going out
    // goes first.
    echoSender_.Add(echoWaiting_.front().second, echoWaiting_.front().first - kByteTime);
    echoWaiting_.pop_front();
  }
  const std::size_t due = echoSender_.Due(now);
  if (due == 0) return;
  std::string error;
  const long handed = device_.WriteSome(echoSender_.Next(due), error);
  // A line that will not take the echo loses it, as a real one would.
  if (handed < 0) {
    echoSender_ = LineSender();
    return;
  }
  echoSender_.Handed(static_cast<std::size_t>(handed), due, now);
}

std::optional<Simulator::Clock::time_point> Simulator::EchoAt() const {
  std::optional<Clock::time_point> at;
  if (echoSender_.busy()) at = echoSender_.NextAt();
  if (!echoWaiting_.empty() && (!at || echoWaiting_.front().first < *at)) at = echoWaiting_.front().first;
  return at;
}

Simulator::Step Simulator::RunCommand(const std::string& line, Clock::time_point now, Clock::time_point& resumeAt) {
  const Command command = ParseCommand(line);
  switch (command.kind) {
    case Command::Kind::kNone:
      return Step::kDone;
    case Command::Kind::kError:
      Print("error: " + command.description);
      return Step::kDone;
    case Command::Kind::kHelp: {
      const std::string text = HelpText();
      std::size_t start = 0;
      for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        Print(text.substr(start, end - start));
        start = end + 1;
      }
      return Step::kDone;
    }
    case Command::Kind::kShow: {
      const std::vector<std::string> lines = board_.Lines();
      if (lines.empty()) Print("no keypad display yet");
      for (const std::string& text : lines) Print(text);
      return Step::kDone;
    }
    case Command::Kind::kWait:
      resumeAt = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(command.seconds));
      return Step::kWait;
    case Command::Kind::kQuit:
      return Step::kQuit;
    case Command::Kind::kSend: {
      if (sender_.busy()) {
        resumeAt = sender_.NextAt();
        return Step::kRetry;  // the frame before is still crossing the line
      }
      if (now < nextSend_) {
        resumeAt = nextSend_;
        return Step::kRetry;  // run again once the line has been quiet long enough
      }
      if (options_.lineRate) {
        // Byte by byte at the line's pace; the line is printed, and the
        // gap counted, once the last byte has crossed.
        sender_.Add(command.frame, now);
        sending_ = "tx " + command.description + " [" + HexPairs(command.frame) + "]";
        return Step::kDone;
      }
      std::string error;
      if (device_.Write(command.frame, error)) {
        PrintStamped("tx " + command.description + " [" + HexPairs(command.frame) + "]");
      } else {
        PrintStamped("error: " + command.description + " not sent: " + error);
      }
      nextSend_ = Clock::now() + options_.gap;
      return Step::kDone;
    }
  }
  return Step::kDone;
}

// What the loop of Run keeps between its turns.
struct Simulator::Loop {
  std::deque<std::string> lines;  // commands read, not yet run
  std::string partial;            // a command line still being typed
  bool inputOpen = true;
  std::optional<Clock::time_point> resumeAt;  // a wait, or a send held back
  std::optional<Clock::time_point> flushAt;   // when a half-received frame is told
  // After the last command the line is followed a little longer, so the
  // library's answers to it still show.
  std::optional<Clock::time_point> endAt;
  Clock::time_point endCap{};
};

bool Simulator::RunDueCommands(Loop& loop, Clock::time_point& now) {
  if (loop.resumeAt && now >= *loop.resumeAt) loop.resumeAt.reset();
  while (!loop.resumeAt && !loop.lines.empty()) {
    Clock::time_point until{};
    const Step step = RunCommand(loop.lines.front(), now, until);
    if (step == Step::kQuit) return false;
    if (step != Step::kRetry) loop.lines.pop_front();
    if (step != Step::kDone) loop.resumeAt = until;
    now = Clock::now();
  }
  return true;
}

void Simulator::PaceOutput(Clock::time_point& now) {
  if (sender_.busy()) {
    SendDue(now);
    now = Clock::now();
  }
  if (options_.echo) {
    EchoDue(now);
    now = Clock::now();
  }
}

bool Simulator::Lingered(Loop& loop, Clock::time_point now) {
  if (loop.inputOpen || !loop.lines.empty() || loop.resumeAt || sender_.busy() || EchoAt()) return false;
  if (!loop.endAt) {
    loop.endAt = now + options_.linger;
    loop.endCap = now + options_.lingerCap;
  }
  return now >= *loop.endAt;
}

int Simulator::WaitTimeout(const Loop& loop, Clock::time_point now) const {
  std::optional<Clock::time_point> sendAt;
  if (sender_.busy()) sendAt = sender_.NextAt();
  // A few bytes at a time: their arrival times are the line's either way.
  std::optional<Clock::time_point> readAt;
  if (receiver_.busy()) readAt = receiver_.NextAt() + 3 * kByteTime;
  // The earliest deadline; none waits without a limit.
  constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point wake = kNever;
  const std::optional<Clock::time_point> echoAt = EchoAt();
  for (const auto& deadline : {loop.resumeAt, loop.flushAt, loop.endAt, sendAt, readAt, echoAt}) {
    if (deadline && *deadline < wake) wake = *deadline;
  }
  return wake != kNever ? MillisecondsUntil(wake, now) : -1;
}

bool Simulator::ReadLine(Loop& loop, const Readiness& ready) {
  const Clock::time_point now = Clock::now();
  bool readNow = ready.line;
  std::size_t due = static_cast<std::size_t>(-1);
  if (options_.lineRate) {
    if (ready.lineReadable) receiver_.Start(now);
    due = receiver_.Due(now);
    // A device that went away says so on the next read.
    if (ready.lineGone) due = static_cast<std::size_t>(-1);
    readNow = readNow || due > 0;
  }
  if (!readNow) return true;
  std::string bytes;
  const bool alive = options_.lineRate ? device_.Read(bytes, due) : device_.Read(bytes);
  std::vector<Clock::time_point> times;
  if (options_.lineRate) {
    receiver_.Took(bytes.size(), due, times);
  } else {
    times.assign(bytes.size(), now);
  }
  if (!bytes.empty()) {
    Received(bytes, times);
    loop.flushAt.reset();
    if (assembler_.HasPending()) loop.flushAt = Clock::now() + options_.flushAfter;
    if (loop.endAt) loop.endAt = std::min(Clock::now() + options_.linger, loop.endCap);
  }
  if (alive) return true;
  Silence();
  PrintStamped("error: the line has gone (" + device_.path() + ")");
  return false;
}

void Simulator::ReadCommands(Console& console, Loop& loop) {
  const bool open = console.Read(loop.partial);
  std::string& partial = loop.partial;
  for (std::size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
    // A Windows console ends its lines with CR LF.
    const std::size_t size = end > 0 && partial[end - 1] == '\r' ? end - 1 : end;
    loop.lines.push_back(partial.substr(0, size));
    partial.erase(0, end + 1);
  }
  if (!open) {
    if (!partial.empty()) loop.lines.push_back(partial);
    partial.clear();
    loop.inputOpen = false;
  }
}

int Simulator::Run(Console& console) {
  Loop loop;
  int result = 0;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (!RunDueCommands(loop, now)) break;
    PaceOutput(now);
    if (Lingered(loop, now)) break;
    if (loop.flushAt && now >= *loop.flushAt) {
      Silence();
      loop.flushAt.reset();
    }
    // While the line is busy the device's readiness says nothing new; the
    // pace decides when to read. A hang-up is reported all the same.
    const Readiness ready =
        WaitForAny(device_.waitHandle(), !receiver_.busy(), console, loop.inputOpen, WaitTimeout(loop, now));
    if (ready.failed) {
      Print("error: waiting for the line failed");
      result = 1;
      break;
    }
    if (ready.stop) break;
    if (!ReadLine(loop, ready)) {
      result = 1;
      break;
    }
    if (ready.input) ReadCommands(console, loop);
  }
  Silence();
  return result;
}

}  // namespace zavo::sim
