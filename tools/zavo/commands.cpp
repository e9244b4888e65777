#include "commands.h"

#include <zavo.h>
#include <zavo_version.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "capture_file.h"
#include "describe.h"
#include "frame_splitter.h"
#include "guesser.h"
#include "host_loop.h"
#include "line_rules.h"
#include "line_text.h"
#include "listen_line.h"
#include "metrics_command.h"
#include "out_file.h"
#include "port_info.h"
#include "port_map_file.h"
#include "port_scan.h"
#include "protocol.h"
#include "replay_command.h"
#include "shown_text.h"
#include "stamps.h"
#include "stats_report.h"
#include "tap_place.h"
#include "tap_wire.h"

namespace zavo::cli {
namespace {

// 9600 baud, 10 bits a byte on the wire, with some slack.
constexpr double kMsPerByteOnLine = 1.1;
// How often the monitor looks at the link's state.
constexpr int kStatePollMs = 200;

// Where the lines go: the terminal (time of day), and a log file (full
// date) when asked; JSON lines carry the full date everywhere.
class Output {
 public:
  Output(bool json, std::FILE* log) : json_(json), log_(log) {}
  ~Output() {
    if (log_ != nullptr) std::fclose(log_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Frame(const FrameLine& line) { Emit(FrameText(line, false), FrameText(line, true), FrameJson(line)); }
  void Event(const EventLine& event) { Emit(EventText(event, false), EventText(event, true), EventJson(event)); }
  void Link(const std::string& what) {
    const LinkLine link{words::LocalTimeNow(), what};
    Emit(LinkText(link, false), LinkText(link, true), LinkJson(link));
  }
  // Several lines at once, such as the --stats table.
  void Block(const std::string& text, const std::string& json) {
    const std::string& shown = json_ ? json : text;
    if (std::fputs(shown.c_str(), stdout) < 0 || (json_ && std::fputs("\n", stdout) < 0) || std::fflush(stdout) != 0) {
      broken_ = true;
    }
    if (log_ != nullptr) {
      std::fprintf(log_, "%s%s", shown.c_str(), json_ ? "\n" : "");
      std::fflush(log_);
    }
  }
  // The terminal went away (a closed pipe): no one is watching any more.
  [[nodiscard]] bool Broken() const { return broken_; }

 private:
  void Emit(const std::string& terminal, const std::string& dated, const std::string& json) {
    const std::string& shown = json_ ? json : terminal;
    if (std::fprintf(stdout, "%s\n", shown.c_str()) < 0 || std::fflush(stdout) != 0) broken_ = true;
    if (log_ != nullptr) {
      std::fprintf(log_, "%s\n", (json_ ? json : dated).c_str());
      std::fflush(log_);
    }
  }

  bool json_;
  std::FILE* log_;
  bool broken_ = false;
};

// One frame as the monitor and sniff saw it: its line, whether the serial
// component took it, and the monotonic clock the capture file keeps.
struct Seen {
  FrameLine line;
  bool accepted = true;
  std::int64_t monotonicNs = 0;
  // What the library did with a delivery shown before: told, not a frame
  // on the line.
  bool outcome = false;
};

// Where every frame goes: its line, its packet in the capture file, its
// count in the table.
struct Watch {
  Output* output = nullptr;
  std::unique_ptr<CaptureFile> capture;
  std::unique_ptr<LineStats> stats;

  void Frame(const Seen& seen) const {
    output->Frame(seen.line);
    if (seen.outcome) return;
    const protocol::Description& d = seen.line.description;
    if (capture) {
      capture->Frame(seen.line.localTime, seen.monotonicNs, d.direction == protocol::Direction::kFromDevices,
                     seen.accepted, d.cause, d.causeInferred, seen.line.bytes);
    }
    // A refused write never reached the line; the line's echo did, though
    // the library did not take it.
    if (stats && (seen.accepted || d.outcome == protocol::Outcome::kEcho)) {
      stats->Add(d, seen.line.bytes.size(), seen.line.localTime);
    }
  }

  void End() const {
    if (stats) output->Block(StatsText(*stats), StatsJson(*stats));
  }
};

// A trace record, the library's or a host's through its tap, as the
// monitor shows it: described with the cause the library gave.
Seen FromRecord(std::int32_t kind, std::int32_t accepted, std::int32_t cause, double localTime,
                std::int64_t monotonicNs, std::string bytes) {
  const bool write = kind == ZAVO_TRACE_WRITE;
  Seen seen;
  if (kind == ZAVO_TRACE_OUTCOME) {
    seen.outcome = true;
    seen.accepted = accepted != 0;
    seen.monotonicNs = monotonicNs;
    seen.line.localTime = localTime;  // the delivery's own time
    seen.line.direction = kOutcomeDirection;
    seen.line.bytes = std::move(bytes);
    seen.line.description =
        protocol::WithOutcome(protocol::Describe(seen.line.bytes, protocol::Direction::kFromDevices), cause);
    return seen;
  }
  seen.accepted = accepted != 0;
  seen.monotonicNs = monotonicNs;
  seen.line.localTime = localTime;
  // A frame the lost line dropped was shown as gone out when it was queued.
  seen.line.direction = write                      ? (seen.accepted                 ? "out"
                                                      : cause == ZAVO_CAUSE_DROPPED ? "dropped"
                                                                                    : "refused")
                        : cause == ZAVO_CAUSE_ECHO ? "echo"
                                                   : "in";
  seen.line.bytes = std::move(bytes);
  seen.line.description = protocol::Describe(
      seen.line.bytes, write ? protocol::Direction::kToDevices : protocol::Direction::kFromDevices, cause);
  // The library tells what it did in a record of its own, after the
  // replies; before that the delivery claims nothing.
  if (!write) protocol::AwaitOutcome(seen.line.description);
  return seen;
}

// The trace's records, turned into lines. The trace calls on this thread,
// from inside the exports and the library's handling of received data.
struct TraceSink {
  Watch* watch = nullptr;
  std::size_t acceptedBytes = 0;
  bool failed = false;
};

void ZAVO_CALLBACK OnTrace(const ZavoTraceRecord* record, void* context) {
  auto* sink = static_cast<TraceSink*>(context);
  try {
    std::string bytes;
    if (record->bytes != nullptr && record->length > 0) {
      bytes.assign(reinterpret_cast<const char*>(record->bytes), static_cast<std::size_t>(record->length));
    }
    const Seen seen = FromRecord(record->kind, record->accepted, record->cause, record->localTime, record->monotonicNs,
                                 std::move(bytes));
    if (seen.line.description.direction == protocol::Direction::kToDevices && seen.accepted) {
      sink->acceptedBytes += seen.line.bytes.size();
    }
    sink->watch->Frame(seen);
  } catch (...) {
    // Nothing may leave a trace callback; a line lost to a full memory is
    // the smaller harm.
    sink->failed = true;
  }
}

std::string PortName(std::int32_t port) {
  return "COM" + std::to_string(port);
}

// A report of several lines, each with what came from outside (a device
// name from ZAVO_COMn, a holder's program, a server's reason) escaped.
std::string ShownLines(const std::string& text) {
  std::string shown;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    shown += ShownText(std::string_view(text).substr(start, end - start));
    if (end < text.size()) shown += '\n';
    start = end + 1;
  }
  return shown;
}

// Every error may carry a name or a reason from outside; none reaches the
// terminal raw.
void PrintError(const std::string& text) {
  std::fprintf(stderr, "zavo: %s\n", ShownText(text).c_str());
}

std::string LibraryText(std::int32_t(ZAVO_API* get)(char*, std::int32_t)) {
  const std::int32_t length = get(nullptr, 0);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  get(text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The library's own words on why the port did not open.
void PrintOpenError(std::int32_t port) {
  std::string error = LibraryText(&GetComError);
  if (error.empty()) error = "the library did not say why";
  PrintError("cannot open " + PortName(port) + ": " + ShownText(error));
  // The library escapes what came from outside; a host's older library may not.
  const std::string detail = ShownText(LibraryText(&GetComErrorDetail));
  if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
  std::fprintf(stderr, "(zavo ports shows what each COM port maps to)\n");
}

std::FILE* OpenLog(const std::string& path, bool& ok) {
  ok = true;
  if (path.empty()) return nullptr;
  std::string why;
  std::FILE* file = OpenOutFile(path, OutMode::kAppendText, why);
  if (file == nullptr) {
    PrintError("cannot write the log file " + ShownText(path) + ": " + why);
    ok = false;
  }
  return file;
}

// A note the library left on an opening that worked (a tap it could not
// publish, a device server that did not set the line).
void PrintOpenNote() {
  const std::string note = ShownText(LibraryText(&GetComErrorDetail));
  if (!note.empty()) PrintError(note);
}

std::string StateText(std::int32_t state) {
  switch (state) {
    case ZAVO_STATE_NONE:
      return "no link";
    case ZAVO_STATE_CLOSED:
      return "closed";
    case ZAVO_STATE_OPEN:
      return "restored";
    case ZAVO_STATE_LOST:
      return "lost, reconnecting";
    default:
      return "state " + std::to_string(state);
  }
}

// Opens the port with the trace and the caller events going to output.
// The trace is left set; the caller clears it after CloseCom.
struct Session {
  std::unique_ptr<HostLoop> loop;
  Watch watch;
  TraceSink sink;
};

bool OpenSession(const Invocation& inv, Output& output, Session& session) {
  session.watch.output = &output;
  session.sink.watch = &session.watch;
  std::string error;
  session.loop = HostLoop::Create(
      [&output] {
        EventLine event;
        event.localTime = words::LocalTimeNow();
        ReturnParan(&event.callerNo, &event.kind, &event.value3, &event.value4);
        output.Event(event);
      },
      error);
  if (!session.loop) {
    PrintError(error);
    return false;
  }
  ZavoSetTrace(&OnTrace, &session.sink);
  ZavoTraceOutcomes(1);
  if (openCom(inv.port, session.loop->window()) != 1) {
    ZavoSetTrace(nullptr, nullptr);
    PrintOpenError(inv.port);
    CloseCom();
    return false;
  }
  PrintOpenNote();
  return true;
}

void CloseSession(Session& session) {
  CloseCom();
  ZavoSetTrace(nullptr, nullptr);
  session.loop.reset();
}

// The capture file and the table, when asked for.
bool Prepare(const Invocation& inv, Watch& watch, const std::string& port, const std::string& device,
             const std::string& library) {
  if (inv.stats) watch.stats = std::make_unique<LineStats>();
  if (inv.pcapFile.empty()) return true;
  pcapng::Section section;
  section.comment = "port " + port + ", device " + ShownText(device) + ", zavo " + ZAVO_VERSION_STRING +
                    (library.empty() ? std::string() : ", host's library " + ShownText(library));
  section.application = std::string("zavo ") + ZAVO_VERSION_STRING;
  section.interface = port;
  // The interface by port and device; a listener's port is its device.
  const std::string description = device == port ? std::string() : ShownText(device);
  std::string error;
  watch.capture = CaptureFile::Create(inv.pcapFile, section, description, error);
  if (!watch.capture) PrintError(error);
  return watch.capture != nullptr;
}

int RunAttach(const Invocation& inv, Output& output) {
  const std::string port = PortName(inv.port);
  std::string error;
  std::unique_ptr<tap::Client> client = tap::Client::Connect(port, error);
  if (!client) {
    PrintError("cannot attach to " + port + ": " + error);
    return kExitFailed;
  }
  InstallStopHandlers();
  Watch watch;
  watch.output = &output;
  tap::Reader reader;
  bool greeted = false;
  bool alive = true;
  // A welcome means the host's link form holds the port; its tap then
  // tells each change, as the local monitor shows them.
  std::int32_t state = ZAVO_STATE_OPEN;
  while (alive && !StopRequested() && !output.Broken()) {
    Bytes got;
    alive = client->Read(got, kStatePollMs);
    reader.Feed(got);
    tap::Hello hello;
    tap::Record record;
    for (auto next = reader.Take(hello, record); next != tap::Reader::Next::kMore; next = reader.Take(hello, record)) {
      if (next == tap::Reader::Next::kBad) {
        PrintError("cannot attach to " + port + ": what answers at its tap does not speak the tap's protocol");
        return kExitFailed;
      }
      if (next == tap::Reader::Next::kHello) {
        if (!hello.welcome) {
          PrintError("cannot attach to " + port + ": " + tap::RefusalText(hello.status));
          return kExitFailed;
        }
        if (!Prepare(inv, watch, port, hello.device, hello.version)) return kExitFailed;
        // The device text is the host's word: shown, never obeyed.
        output.Link("attached to the host holding " + port + " (" + ShownText(hello.device) +
                    "), read only, Ctrl-C ends");
        greeted = true;
        continue;
      }
      if (next == tap::Reader::Next::kLineState) {
        if (record.lineState != state) output.Link(StateText(record.lineState));
        state = record.lineState;
        continue;
      }
      watch.Frame(FromRecord(record.kind, record.accepted, record.cause, record.localTime, record.monotonicNs,
                             std::move(record.bytes)));
    }
  }
  watch.End();
  if (!alive) {
    output.Link(greeted ? "detached: the host closed " + port + " or let this watcher go" : "the host let go at once");
    return kExitFailed;
  }
  output.Link("detached from " + port);
  return kExitOk;
}

int RunMonitor(const Invocation& inv) {
  bool logOk = true;
  Output output(inv.json, OpenLog(inv.logFile, logOk));
  if (!logOk) return kExitFailed;
  if (inv.attach) return RunAttach(inv, output);
  const std::string port = PortName(inv.port);
  InstallStopHandlers();
  Session session;
  if (!Prepare(inv, session.watch, port, DevicePathForPort(port), {})) return kExitFailed;
  if (!OpenSession(inv, output, session)) return kExitFailed;
  output.Link("opened " + port + " (" + ShownText(DevicePathForPort(port)) + "), Ctrl-C ends");
  std::int32_t state = GetComState();
  while (!StopRequested() && !output.Broken()) {
    session.loop->RunFor(kStatePollMs);
    const std::int32_t now = GetComState();
    if (now != state) output.Link(StateText(now));
    state = now;
  }
  CloseSession(session);
  output.Link("closed " + port);
  session.watch.End();
  return kExitOk;
}

int RunOneShot(const Invocation& inv) {
  bool logOk = true;
  Output output(inv.json, OpenLog(inv.logFile, logOk));
  if (!logOk) return kExitFailed;
  Session session;
  if (!OpenSession(inv, output, session)) return kExitFailed;
  std::int32_t notSent = 0;
  switch (inv.verb) {
    case Verb::kDisplay:
      // Prompt code 10 is the keypad's sound before the display.
      SendToWindows(inv.number, inv.twoDigit, inv.fourDigit, inv.sound ? 10 : 0);
      break;
    case Verb::kClear:
      SendToWindowsCrare(inv.number, inv.twoDigit);
      break;
    case Verb::kSound:
      SendToSund(inv.number);
      break;
    case Verb::kPrompt:
      notSent = inv.prompt == Prompt::kRate      ? Eva_SendDataPingjia(inv.number)
                : inv.prompt == Prompt::kWelcome ? Eva_SendDataHYGL(inv.number)
                                                 : Eva_SendDataYMX(inv.number);
      break;
    default:
      break;
  }
  // The frames are queued, not yet on the line; give them the line's time
  // before the port closes.
  session.loop->RunFor(static_cast<int>(static_cast<double>(session.sink.acceptedBytes) * kMsPerByteOnLine) + 20);
  CloseSession(session);
  if (notSent != 0) {
    PrintError("the evaluator prompt was not sent: the port refused it");
    return kExitFailed;
  }
  return kExitOk;
}

// What sniff hears, cut into frames and shown. The tap is told neither
// side nor cause: it guesses both, and says so.
class SniffedFrames {
 public:
  explicit SniffedFrames(const Watch& watch) : watch_(watch) {}

  void Feed(const std::string& bytes) {
    const std::int64_t at = NowNs();
    Show(bytes.empty() ? splitter_.Idle(at) : splitter_.Feed(bytes, at), at);
  }
  // What was heard of a frame cut off, at the end or when the adapter went.
  void Flush() {
    const std::int64_t at = NowNs();
    Show(splitter_.Flush(), at);
  }

 private:
  static std::int64_t NowNs() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }

  void Show(const std::vector<protocol::FrameSplitter::Piece>& pieces, std::int64_t at) {
    const double today = words::LocalTimeNow();
    for (const protocol::FrameSplitter::Piece& piece : pieces) {
      Seen seen;
      seen.monotonicNs = piece.firstByteNs;
      FrameLine& frame = seen.line;
      frame.description = tap_.Hear(piece.bytes, piece.firstByteNs);
      frame.localTime = today - static_cast<double>(at - piece.firstByteNs) / 86'400e9;
      frame.direction = frame.description.direction == protocol::Direction::kToDevices ? "out" : "in";
      frame.bytes = piece.bytes;
      watch_.Frame(seen);
    }
  }

  const Watch& watch_;
  protocol::FrameSplitter splitter_;
  protocol::Guesser tap_;
};

// The adapter was pulled: the listener waits for it to come back, as the
// monitor does for its port, and goes on under the same name. Null when
// the wait ended first.
std::unique_ptr<ListenLine> AwaitAdapter(const Invocation& inv, Output& output, std::string& error) {
  output.Link(ShownText(inv.device) + " has gone, waiting for it");
  std::unique_ptr<ListenLine> line;
  while (!line && !StopRequested() && !output.Broken()) {
    // As often as the library looks for a lost port.
    std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectIntervalMs));
    line = ListenLine::Open(inv.device, error);
  }
  if (line) output.Link("listening on " + ShownText(inv.device) + " again");
  return line;
}

int RunSniff(const Invocation& inv) {
  bool logOk = true;
  Output output(inv.json, OpenLog(inv.logFile, logOk));
  if (!logOk) return kExitFailed;
  std::string error;
  std::unique_ptr<ListenLine> line = ListenLine::Open(inv.device, error);
  if (!line) {
    PrintError(error);
    return kExitFailed;
  }
  InstallStopHandlers();
  Watch watch;
  watch.output = &output;
  if (!Prepare(inv, watch, inv.device, inv.device, {})) return kExitFailed;
  output.Link("listening on " + ShownText(inv.device) + " (read only), Ctrl-C ends");

  SniffedFrames frames(watch);
  while (!StopRequested() && !output.Broken()) {
    std::string bytes;
    if (line->Read(bytes, 20)) {
      frames.Feed(bytes);
      continue;
    }
    // What was heard of the adapter is shown before the wait.
    frames.Flush();
    line.reset();
    line = AwaitAdapter(inv, output, error);
    if (!line) break;
  }
  frames.Flush();
  return kExitOk;
}

// zavo map and unmap: the user's port map line for COMn, then what COMn
// now opens, as zavo ports shows it.
int RunMap(const Invocation& inv) {
  const std::string port = "COM" + std::to_string(inv.port);
  std::string path;
  std::string error;
  if (!SaveUserPortLine(port, inv.verb == Verb::kMap ? inv.device : std::string(), path, error)) {
    PrintError(error);
    return kExitFailed;
  }
  const PortChoice choice = ResolvePort(port);
  // The device was checked for control characters before it was saved.
  std::printf("%s %s\n", inv.verb == Verb::kMap ? "saved in" : "removed from", path.c_str());
  std::printf("%s opens %s (%s%s%s)\n", port.c_str(), choice.target.c_str(), PortSourceName(choice.source),
              choice.where.empty() ? "" : ": ", choice.where.c_str());
  if (choice.source == PortSource::kEnvironment) {
    std::printf("ZAVO_%s is set and comes before the port map\n", port.c_str());
  }
  return kExitOk;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  PrepareTerminal();
  try {
    const ParseResult parsed = Parse(args);
    if (!parsed.ok) {
      PrintError(parsed.error);
      return kExitUsage;
    }
    const Invocation& inv = parsed.invocation;
    // Bare "zavo" is a command line that says nothing: the help goes where
    // errors go, and a script sees the usage status.
    if (parsed.bare) {
      std::fputs(HelpText().c_str(), stderr);
      return kExitUsage;
    }
    switch (inv.verb) {
      case Verb::kHelp:
        std::fputs(HelpText().c_str(), stdout);
        return kExitOk;
      case Verb::kMap:
      case Verb::kUnmap:
        return RunMap(inv);
      case Verb::kVersion:
        std::printf("zavo %s\n", ZAVO_VERSION_STRING);
        return kExitOk;
      case Verb::kPorts:
        std::fputs((inv.json ? PortsJson() : ShownLines(PortsReport())).c_str(), stdout);
        return kExitOk;
      case Verb::kMonitor:
        return RunMonitor(inv);
      case Verb::kSniff:
        return RunSniff(inv);
      case Verb::kMetrics:
        return RunMetrics(inv);
      case Verb::kReplay:
        return RunReplay(inv);
      default:
        return RunOneShot(inv);
    }
  } catch (const std::exception& e) {
    PrintError(e.what());
  } catch (...) {
    PrintError("unexpected failure");
  }
  return kExitFailed;
}

}  // namespace zavo::cli
