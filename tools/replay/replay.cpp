#include "replay.h"

#include <zavo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "codec.h"
#include "describe.h"
#include "frame_splitter.h"
#include "frame_words.h"
#include "shown_text.h"

namespace zavo::replay {
namespace {

// The silence after which the library takes what it received as one
// delivery; a capture made through a host's tap stamps a delivery then.
constexpr std::int64_t kDeliverySilenceNs = zavo::kBurstSilenceNs;

// The longest stretch of a capture played in one replay: a week of a
// counter's line. Longer is a clock that jumped, or no capture of ours.
constexpr std::int64_t kLongestReplayNs = 7LL * 86'400'000'000'000;

bool IsOwn(std::int32_t cause) {
  return cause == ZAVO_CAUSE_COMMAND;
}

std::string DeviceOf(std::string_view bytes) {
  const protocol::Description d = protocol::Describe(bytes, protocol::Direction::kFromDevices);
  if (d.kind == protocol::FrameKind::kNotFrame || !d.hasAddress) return "noise";
  return words::DeviceAt(d.address, words::Language::kEnglish);
}

std::string DeviceFrameText(std::string_view bytes) {
  const protocol::Description d = protocol::Describe(bytes, protocol::Direction::kFromDevices);
  if (d.kind == protocol::FrameKind::kNotFrame) return "noise [" + HexPairs(bytes) + "]";
  return words::Head(d, words::Language::kEnglish) + " [" + HexPairs(bytes) + "]";
}

std::string HostFrameText(const HostFrame& frame) {
  const protocol::Description d = protocol::Describe(frame.bytes, protocol::Direction::kToDevices, frame.cause);
  return words::Head(d, words::Language::kEnglish) + " [" + HexPairs(frame.bytes) + "]";
}

std::string Milliseconds(std::int64_t ns) {
  const std::int64_t ms = ns >= 0 ? (ns + 500'000) / 1'000'000 : -((-ns + 500'000) / 1'000'000);
  return std::to_string(ms) + " ms";
}

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonFrame(const HostFrame& frame) {
  const protocol::Description d = protocol::Describe(frame.bytes, protocol::Direction::kToDevices, frame.cause);
  return "{\"bytes\":" + JsonText(HexPairs(frame.bytes)) + ",\"kind\":" + JsonText(words::KindName(d.kind)) +
         ",\"cause\":" + JsonText(words::CauseName(frame.cause)) +
         ",\"delay_ms\":" + std::to_string(static_cast<double>(frame.delayNs) / 1e6) + "}";
}

// What makes no plan at all: a speed that is none, a capture without
// frames. A capture a passive listener made is played with a warning.
bool Playable(const pcapng::Capture& capture, const Options& options, Plan& plan) {
  if (!(options.speed > 0.0) || !std::isfinite(options.speed)) {
    plan.error = "the speed must be a number above 0";
    return false;
  }
  if (capture.inferred) {
    plan.warnings.push_back(
        "the capture was made by a passive listener on the line, which guessed who sent each frame and why: the "
        "devices' frames are played as it guessed them");
  }
  if (capture.packets.empty()) {
    plan.error = "the capture holds no frames";
    return false;
  }
  // A capture of several lines (the console's own port and a host's) holds
  // two lines' devices, which no one line carries: the first packet's line
  // is played, and the warning says which, its names shown escaped as all
  // text from a file is.
  if (capture.LinesWithPackets() > 1) {
    const std::uint32_t line = capture.packets.front().interfaceId;
    std::string lines;
    for (std::uint32_t id = 0; id < capture.interfaces.size(); ++id) {
      lines += (lines.empty() ? "" : ", ") + ShownText(capture.LineName(id));
    }
    plan.warnings.push_back("the capture holds the frames of " + std::to_string(capture.LinesWithPackets()) +
                            " lines (" + lines + "): only those of " + ShownText(capture.LineName(line)) +
                            " are played");
  }
  return true;
}

// Makes the plan's steps packet by packet, in the capture's order.
class StepMaker {
 public:
  enum class Next { kGoOn, kEnd, kFailed };

  StepMaker(const pcapng::Capture& capture, const Options& options, Plan& plan)
      : capture_(capture),
        options_(options),
        plan_(plan),
        origin_(capture.packets.front().epochNs),
        line_(capture.packets.front().interfaceId) {}

  Next Take(std::size_t i) {
    const pcapng::CapturedPacket& packet = capture_.packets[i];
    if (packet.interfaceId != line_) return Next::kGoOn;  // another line's
    // Offsets never run backwards, though a clock stepped at the branch may.
    const std::int64_t offset = std::max(last_, packet.epochNs - origin_);
    last_ = offset;
    if (!packet.fromDevices) {
      TakeHostFrame(packet, offset);
      return Next::kGoOn;
    }
    // The devices' frames come without a cause; a delivery the library
    // marks with one (kCauseEcho: its own write heard back) is no device's.
    if (packet.cause != ZAVO_CAUSE_NONE || packet.bytes.empty()) return Next::kGoOn;
    if (options_.toNs && offset > *options_.toNs) return Next::kEnd;
    if (options_.fromNs && offset < *options_.fromNs) {
      current_ = nullptr;  // what answers it is not played either
      return Next::kGoOn;
    }
    return TakeDeviceFrame(i, packet, offset) ? Next::kGoOn : Next::kFailed;
  }

 private:
  // The host's answer to the step before it.
  void TakeHostFrame(const pcapng::CapturedPacket& packet, std::int64_t offset) {
    // A write the serial component refused never reached the line.
    if (current_ == nullptr || !packet.accepted) return;
    HostFrame frame;
    frame.bytes = packet.bytes;
    frame.cause = packet.cause;
    frame.own = IsOwn(packet.cause);
    frame.delayNs = offset - current_->capturedNs;
    // A frame days after the device's answers nothing of it.
    if (frame.delayNs > kLongestReplayNs) return;
    current_->expected.push_back(std::move(frame));
  }

  bool TakeDeviceFrame(std::size_t i, const pcapng::CapturedPacket& packet, std::int64_t offset) {
    if (!windowOpen_) {
      windowStart_ = offset;
      windowOpen_ = true;
    }
    if (offset - windowStart_ > kLongestReplayNs) {
      return Fail("the frames to play span more than " + std::to_string(kLongestReplayNs / 86'400'000'000'000) +
                  " days (a clock that jumped at the branch?); choose a part with --from and --to");
    }
    Step step;
    step.frameNumber = i + 1;
    step.bytes = packet.bytes;
    step.capturedNs = offset;
    const double scaledNs = static_cast<double>(offset - windowStart_) / options_.speed;
    if (scaledNs > static_cast<double>(kLongestReplayNs)) {
      return Fail("at that speed the replay would take more than " +
                  std::to_string(kLongestReplayNs / 86'400'000'000'000) + " days; choose a higher --speed");
    }
    const auto scaled = static_cast<std::int64_t>(scaledNs);
    const std::int64_t lineNs = options_.byteNs * static_cast<std::int64_t>(packet.bytes.size());
    // A tap stamps a delivery when the library took it, after its last
    // byte and the silence; a passive listener when its first byte came.
    const std::int64_t lead = capture_.inferred ? 0 : lineNs + kDeliverySilenceNs;
    const std::int64_t deliverAt = options_.startNs + scaled;
    step.writeAtNs = std::max({std::int64_t{0}, deliverAt - lead, writeFree_});
    step.deliverAtNs = step.writeAtNs + lead;
    writeFree_ = step.writeAtNs + lineNs;
    plan_.steps.push_back(std::move(step));
    current_ = &plan_.steps.back();
    return true;
  }

  bool Fail(std::string error) {
    plan_.error = std::move(error);
    plan_.steps.clear();
    return false;
  }

  const pcapng::Capture& capture_;
  const Options& options_;
  Plan& plan_;
  const std::int64_t origin_;
  const std::uint32_t line_;  // the one line played
  std::int64_t last_ = 0;
  // The first device frame played, from which the replay's times count.
  bool windowOpen_ = false;
  std::int64_t windowStart_ = 0;
  Step* current_ = nullptr;     // the step the host's frames answer
  std::int64_t writeFree_ = 0;  // when the line is free for the next write
};

// When the replay is over: the last answer awaited, its tolerance, and
// the linger after it.
std::int64_t PlanEnd(const Plan& plan, const Options& options) {
  std::int64_t end = 0;
  for (const Step& step : plan.steps) {
    std::int64_t lastAnswer = 0;
    for (const HostFrame& frame : step.expected) lastAnswer = std::max(lastAnswer, frame.delayNs);
    end = std::max(end, step.deliverAtNs + lastAnswer + options.toleranceNs);
  }
  return end + options.lingerNs;
}

}  // namespace

Plan MakePlan(const pcapng::Capture& capture, const Options& options) {
  Plan plan;
  if (!Playable(capture, options, plan)) return plan;
  StepMaker maker(capture, options, plan);
  for (std::size_t i = 0; i < capture.packets.size(); ++i) {
    const StepMaker::Next next = maker.Take(i);
    if (next == StepMaker::Next::kFailed) return plan;
    if (next == StepMaker::Next::kEnd) break;
  }
  if (plan.steps.empty()) {
    plan.error = options.fromNs || options.toNs ? "the capture holds no frame from the devices in the window given"
                                                : "the capture holds no frame from the devices";
    return plan;
  }
  plan.endNs = PlanEnd(plan, options);
  plan.ok = true;
  return plan;
}

std::string_view KindName(Finding::Kind kind) {
  switch (kind) {
    case Finding::Kind::kSame:
      return "same";
    case Finding::Kind::kLater:
      return "later";
    case Finding::Kind::kDifferent:
      return "different";
    case Finding::Kind::kMissing:
      return "missing";
    case Finding::Kind::kExtra:
      return "extra";
  }
  return "same";
}

Session::Session(Plan plan, Options options)
    : plan_(std::move(plan)), options_(options), heard_(plan_.steps.size()), writtenNs_(plan_.steps.size(), 0) {}

std::optional<std::int64_t> Session::NextWriteAt() const {
  if (next_ >= plan_.steps.size()) return std::nullopt;
  return plan_.steps[next_].writeAtNs;
}

std::string Session::TakeDue(std::int64_t nowNs) {
  if (next_ >= plan_.steps.size() || nowNs < plan_.steps[next_].writeAtNs) return {};
  const Step& step = plan_.steps[next_];
  writtenNs_[next_] = nowNs;
  // Answers are measured from when the library took the frame; a write that
  // went out late moves that moment with it.
  plan_.steps[next_].deliverAtNs += nowNs - step.writeAtNs;
  tap_.Hear(step.bytes, protocol::Direction::kFromDevices, nowNs);
  ++next_;
  return step.bytes;
}

void Session::Received(std::string_view bytes, std::int64_t nowNs) {
  for (const auto& piece : splitter_.Feed(bytes, nowNs)) Heard(piece);
}

void Session::Idle(std::int64_t nowNs) {
  for (const auto& piece : splitter_.Idle(nowNs)) Heard(piece);
}

void Session::Heard(const protocol::FrameSplitter::Piece& piece) {
  // The frame written last before it came is the one it answers; what the
  // host wrote before the first is no answer to the capture.
  std::size_t step = next_;
  while (step > 0 && writtenNs_[step - 1] > piece.firstByteNs) --step;
  const protocol::Description d = tap_.Hear(piece.bytes, protocol::Direction::kToDevices, piece.firstByteNs);
  if (step == 0) return;
  HostFrame frame;
  frame.bytes = piece.bytes;
  frame.cause = d.cause;
  frame.own = IsOwn(frame.cause);
  frame.delayNs = piece.firstByteNs - plan_.steps[step - 1].deliverAtNs;
  heard_[step - 1].push_back(std::move(frame));
}

std::vector<Finding> Session::Compare(std::size_t index) const {
  const Step& step = plan_.steps[index];
  std::vector<Finding> out;
  for (const bool own : {false, true}) {
    std::vector<const HostFrame*> expected;
    std::vector<const HostFrame*> came;
    for (const HostFrame& f : step.expected) {
      if (f.own == own) expected.push_back(&f);
    }
    for (const HostFrame& f : heard_[index]) {
      if (f.own == own) came.push_back(&f);
    }
    Finding base;
    base.own = own;
    base.step = index;
    base.frameNumber = step.frameNumber;
    base.device = DeviceOf(step.bytes);
    base.frame = DeviceFrameText(step.bytes);
    // The same bytes first, in order; then what is left, side by side.
    std::vector<bool> used(came.size(), false);
    std::vector<const HostFrame*> unmatched;
    std::vector<Finding> matched;
    for (const HostFrame* e : expected) {
      bool found = false;
      for (std::size_t c = 0; c < came.size() && !found; ++c) {
        if (used[c] || came[c]->bytes != e->bytes) continue;
        used[c] = true;
        found = true;
        Finding f = base;
        f.kind = came[c]->delayNs - e->delayNs > options_.toleranceNs ? Finding::Kind::kLater : Finding::Kind::kSame;
        f.expected = *e;
        f.came = *came[c];
        out.push_back(std::move(f));
      }
      if (!found) unmatched.push_back(e);
    }
    std::vector<const HostFrame*> left;
    for (std::size_t c = 0; c < came.size(); ++c) {
      if (!used[c]) left.push_back(came[c]);
    }
    const std::size_t pairs = std::min(unmatched.size(), left.size());
    for (std::size_t k = 0; k < std::max(unmatched.size(), left.size()); ++k) {
      Finding f = base;
      if (k < pairs) {
        f.kind = Finding::Kind::kDifferent;
        f.expected = *unmatched[k];
        f.came = *left[k];
      } else if (k < unmatched.size()) {
        f.kind = Finding::Kind::kMissing;
        f.expected = *unmatched[k];
      } else {
        f.kind = Finding::Kind::kExtra;
        f.came = *left[k];
      }
      out.push_back(std::move(f));
    }
  }
  return out;
}

std::vector<Finding> Session::Settled() {
  std::vector<Finding> out;
  // A frame's answers are in once the next frame has been written.
  while (settled_ + 1 < next_) {
    std::vector<Finding> step = Compare(settled_);
    findings_.insert(findings_.end(), step.begin(), step.end());
    out.insert(out.end(), step.begin(), step.end());
    ++settled_;
  }
  return out;
}

Report Session::Finish() {
  for (const auto& piece : splitter_.Flush()) Heard(piece);
  Report report;
  report.warnings = plan_.warnings;
  report.played = next_;
  while (settled_ < next_) {
    std::vector<Finding> step = Compare(settled_);
    findings_.insert(findings_.end(), step.begin(), step.end());
    ++settled_;
  }
  report.findings = findings_;
  std::map<std::string, std::size_t> byDevice;
  for (std::size_t i = 0; i < next_; ++i) {
    const std::string device = DeviceOf(plan_.steps[i].bytes);
    if (byDevice.emplace(device, report.devices.size()).second) report.devices.push_back({device, 0, 0, 0, 0});
    ++report.devices[byDevice[device]].played;
  }
  for (const Finding& f : report.findings) {
    DeviceSummary& summary = report.devices[byDevice[f.device]];
    const bool same = f.kind == Finding::Kind::kSame;
    if (same) {
      if (!f.own) ++summary.same;
    } else if (f.own) {
      ++summary.ownDiffer;
    } else {
      ++summary.differ;
    }
    if (!same && (!f.own || options_.strict)) report.differs = true;
  }
  // A replay cut short never played some of the capture's frames.
  if (next_ < plan_.steps.size()) report.differs = true;
  return report;
}

std::string FindingLine(const Finding& f) {
  std::string line =
      f.device + ", frame " + std::to_string(f.frameNumber) + " " + f.frame + ": " + std::string(KindName(f.kind));
  switch (f.kind) {
    case Finding::Kind::kSame:
      line += " " + HostFrameText(*f.came);
      break;
    case Finding::Kind::kLater:
      line += " " + HostFrameText(*f.came) + ", after " + Milliseconds(f.came->delayNs) + " instead of " +
              Milliseconds(f.expected->delayNs);
      break;
    case Finding::Kind::kDifferent:
      line += ": expected " + HostFrameText(*f.expected) + ", came " + HostFrameText(*f.came);
      break;
    case Finding::Kind::kMissing:
      line += ": expected " + HostFrameText(*f.expected) + ", nothing came";
      break;
    case Finding::Kind::kExtra:
      line += ": came " + HostFrameText(*f.came) + ", the capture has none";
      break;
  }
  return line;
}

std::string ReportText(const Report& report) {
  std::string out;
  for (const std::string& warning : report.warnings) out += "warning: " + warning + "\n";
  std::size_t answers = 0;
  std::size_t differing = 0;
  for (const Finding& f : report.findings) {
    if (f.own) continue;
    ++answers;
    if (f.kind != Finding::Kind::kSame) {
      ++differing;
      out += "  " + FindingLine(f) + "\n";
    }
  }
  std::string own;
  for (const Finding& f : report.findings) {
    if (f.own && f.kind != Finding::Kind::kSame) own += "  " + FindingLine(f) + "\n";
  }
  if (!own.empty()) out += "the host's own frames (displays, sounds, prompts) that differ:\n" + own;
  for (const DeviceSummary& d : report.devices) {
    out += d.device + ": " + std::to_string(d.played) + " frames played, " + std::to_string(d.same) +
           " answers the same, " + std::to_string(d.differ) + " differ";
    if (d.ownDiffer > 0) out += ", " + std::to_string(d.ownDiffer) + " of the host's own frames differ";
    out += "\n";
  }
  out += std::to_string(report.played) + " frames played, " + std::to_string(answers) + " answers compared, " +
         std::to_string(differing) + " differ: " + (report.differs ? "the host differs" : "the same") + "\n";
  return out;
}

std::string ReportJson(const Report& report) {
  std::string out = "{\"verdict\":" + JsonText(report.differs ? "differs" : "same") +
                    ",\"played\":" + std::to_string(report.played) + ",\"warnings\":[";
  for (std::size_t i = 0; i < report.warnings.size(); ++i) out += (i ? "," : "") + JsonText(report.warnings[i]);
  out += "],\"findings\":[";
  bool first = true;
  for (const Finding& f : report.findings) {
    if (!first) out += ",";
    first = false;
    out += "{\"result\":" + JsonText(KindName(f.kind)) + ",\"own\":" + (f.own ? "true" : "false") +
           ",\"frame\":" + std::to_string(f.frameNumber) + ",\"device\":" + JsonText(f.device) +
           ",\"device_frame\":" + JsonText(f.frame);
    if (f.expected) out += ",\"expected\":" + JsonFrame(*f.expected);
    if (f.came) out += ",\"came\":" + JsonFrame(*f.came);
    out += "}";
  }
  out += "],\"devices\":[";
  for (std::size_t i = 0; i < report.devices.size(); ++i) {
    const DeviceSummary& d = report.devices[i];
    out += std::string(i ? "," : "") + "{\"device\":" + JsonText(d.device) + ",\"played\":" + std::to_string(d.played) +
           ",\"same\":" + std::to_string(d.same) + ",\"differ\":" + std::to_string(d.differ) +
           ",\"own_differ\":" + std::to_string(d.ownDiffer) + "}";
  }
  out += "]}\n";
  return out;
}

}  // namespace zavo::replay
