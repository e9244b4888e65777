#include "host_attachment.h"

#include <utility>

#include "monitor_texts.h"
#include "port_tooltip.h"
#include "shown_text.h"

namespace pelmo {
namespace {

constexpr int kReadsPerPoll = 16;

}  // namespace

std::string LibraryPortName(int32_t port) {
  return "COM" + std::to_string(port);
}

HostAttachment::Tap HostAttachment::SystemTap() {
  return {&zavo::tap::Published, &zavo::tap::Client::Connect};
}

HostAttachment::HostAttachment(Tap tap) : tap_(std::move(tap)) {}

std::vector<AttachCandidate> HostAttachment::Candidates() const {
  std::vector<AttachCandidate> candidates;
  for (int32_t port = 1; port <= kLibraryPorts; ++port) {
    const std::string name = LibraryPortName(port);
    if (tap_.published(name)) candidates.push_back({port, ShownPortName(port)});
  }
  return candidates;
}

bool HostAttachment::Publishes(int32_t port) const {
  return port >= 1 && port <= kLibraryPorts && tap_.published(LibraryPortName(port));
}

std::string HostAttachment::Attach(int32_t port) {
  End();
  std::string error;
  client_ = tap_.connect(LibraryPortName(port), error);
  if (!client_) {
    // The system's reason stays in the tap's English, as the terminal tool
    // and the logs have it.
    return FillIn(kAttachFailed, ShownPortName(port)) + "\n原因：" + error + "\n" + std::string(kAttachRemedy);
  }
  port_ = port;
  return {};
}

void HostAttachment::Detach(MonitorModel& model, double localTime) {
  if (!port_) return;
  const std::string name = ShownPortName(*port_);
  model.SetSource(MonitorSide::kHost, LibraryPortName(*port_), device_, SeenBy());
  End();
  model.AddLinkEvent(FillIn(kDetachedEvent, name), localTime, 0, MonitorSide::kHost);
}

std::string HostAttachment::SeenBy() const {
  return greeted_ ? "host's library " + version_ : std::string();
}

void HostAttachment::End() {
  client_.reset();
  reader_ = zavo::tap::Reader();
  port_.reset();
  greeted_ = false;
  device_.clear();
  version_.clear();
}

HostAttachment::Change HostAttachment::Poll(MonitorModel& model, double localTime) {
  if (!client_) return Change::kNone;
  const std::string name = ShownPortName(*port_);
  // The host's rows are the host's line's, apart from the console's own.
  model.SetSource(MonitorSide::kHost, LibraryPortName(*port_), device_, SeenBy());
  // A host's first moments (a flood of displays) can bring more than one
  // read holds between two beats; what is there is taken, a bounded number
  // of reads so the window stays responsive.
  bool alive = true;
  for (int reads = 0; reads < kReadsPerPoll && alive; ++reads) {
    zavo::Bytes got;
    alive = client_->Read(got, 0);
    reader_.Feed(got);
    if (got.empty()) break;
  }
  Change change = Change::kNone;
  zavo::tap::Hello hello;
  zavo::tap::Record record;
  for (auto next = reader_.Take(hello, record); next != zavo::tap::Reader::Next::kMore;
       next = reader_.Take(hello, record)) {
    if (next == zavo::tap::Reader::Next::kBad || (next == zavo::tap::Reader::Next::kHello && !hello.welcome)) {
      std::string_view reason = kAttachRefusedReason;
      if (next == zavo::tap::Reader::Next::kBad) reason = kAttachNotTapReason;
      if (next == zavo::tap::Reader::Next::kHello && hello.status == zavo::tap::kStatusFull) reason = kAttachFullReason;
      failure_ = FillIn(kAttachFailed, name) + "\n原因：" + std::string(reason) + "\n" + std::string(kAttachRemedy);
      End();
      return Change::kFailed;
    }
    if (next == zavo::tap::Reader::Next::kHello) {
      greeted_ = true;
      // The host's words, shown and never obeyed.
      device_ = zavo::ShownText(hello.device);
      version_ = zavo::ShownText(hello.version);
      model.SetSource(MonitorSide::kHost, LibraryPortName(*port_), device_, SeenBy());
      model.AddLinkEvent(FillIn(kAttachedEvent, name, device_), localTime, 0, MonitorSide::kHost);
      change = Change::kGreeted;
      continue;
    }
    // The host's line state is the attachment's business, not a frame's.
    if (next == zavo::tap::Reader::Next::kLineState) continue;
    ZavoTraceRecord trace{};
    trace.kind = record.kind;
    trace.accepted = record.accepted;
    trace.cause = record.cause;
    trace.bytes = reinterpret_cast<const uint8_t*>(record.bytes.data());
    trace.length = static_cast<int32_t>(record.bytes.size());
    trace.monotonicNs = record.monotonicNs;
    trace.localTime = record.localTime;
    model.AddTrace(trace, MonitorSide::kHost);
  }
  if (!alive) {
    End();
    model.AddLinkEvent(FillIn(kAttachEndedEvent, name), localTime, 0, MonitorSide::kHost);
    return Change::kEnded;
  }
  return change;
}

}  // namespace pelmo
