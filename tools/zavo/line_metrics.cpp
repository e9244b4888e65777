#include "line_metrics.h"

#include <zavo.h>

#include <charconv>
#include <cmath>
#include <iterator>

#include "describe.h"
#include "protocol.h"

namespace zavo::metrics {
namespace {

using protocol::Description;
using protocol::Direction;
using protocol::FrameKind;

// What the devices sent: the line's echo of the host's own bytes is not.
bool Incoming(const tap::Record& record) {
  return record.kind == ZAVO_TRACE_DELIVERY && record.cause != ZAVO_CAUSE_ECHO;
}
bool NoFrame(const Description& d) {
  return d.kind == FrameKind::kNotFrame || d.kind == FrameKind::kTruncated;
}

// A counter of the whole port: what one record adds to it, 0 for most. A
// new one is one more line of the table.
struct PortCounter {
  const char* name;
  const char* help;
  std::int64_t (*adds)(const tap::Record& record, const Description& d);
};

// Several frames in one delivery are not a fault, so only bytes the host's
// link form could take for nothing count as garbage; the deliveries too
// short to parse have their own counter.
constexpr PortCounter kPortCounters[] = {
    {"zavo_short_deliveries_total",
     "Deliveries under six bytes (a keypad powering up, or noise); the host answers each by resending its displays.",
     [](const tap::Record& r, const Description& d) -> std::int64_t {
       return Incoming(r) && NoFrame(d) && !r.bytes.empty() && r.bytes.size() < kShortBurstBytes ? 1 : 0;
     }},
    {"zavo_garbage_bytes_total", "Received bytes of six or more that made no whole frame, and bytes after a frame.",
     [](const tap::Record& r, const Description& d) -> std::int64_t {
       if (!Incoming(r)) return 0;
       if (!NoFrame(d)) return static_cast<std::int64_t>(d.trailing);
       return r.bytes.size() >= kShortBurstBytes ? static_cast<std::int64_t>(r.bytes.size()) : 0;
     }},
    {"zavo_writes_refused_total", "Frames the host's serial component refused to queue for the line.",
     [](const tap::Record& r, const Description&) -> std::int64_t {
       return r.kind == ZAVO_TRACE_WRITE && r.accepted == 0 && r.cause != ZAVO_CAUSE_DROPPED ? 1 : 0;
     }},
    {"zavo_writes_dropped_total", "Frames queued for the line that a lost line dropped before they went out.",
     [](const tap::Record& r, const Description&) -> std::int64_t {
       return r.kind == ZAVO_TRACE_WRITE && r.accepted == 0 && r.cause == ZAVO_CAUSE_DROPPED ? 1 : 0;
     }},
    {"zavo_echo_total", "Bursts the line handed back that repeat the host's own bytes (its echo), never answered.",
     [](const tap::Record& r, const Description&) -> std::int64_t {
       return r.kind == ZAVO_TRACE_DELIVERY && r.cause == ZAVO_CAUSE_ECHO ? 1 : 0;
     }},
};

std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  const auto result = std::to_chars(std::begin(text), std::end(text), value);
  return std::string(text, result.ptr);
}

std::string Address(std::uint8_t address) {
  return std::to_string(address);
}

Series Value(Labels labels, double value) {
  Series series;
  series.labels = std::move(labels);
  series.value = value;
  return series;
}

// Help texts may hold a backslash or a line break; label values a quote too.
void AppendEscaped(std::string& out, const std::string& text, bool quote) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

void AppendSample(std::string& out, const std::string& name, const Labels& labels, const std::string* le,
                  const std::string& value) {
  out += name;
  if (!labels.empty() || le != nullptr) {
    out += '{';
    bool first = true;
    for (const auto& [label, text] : labels) {
      if (!first) out += ',';
      first = false;
      out += label;
      out += "=\"";
      AppendEscaped(out, text, true);
      out += '"';
    }
    if (le != nullptr) {
      if (!first) out += ',';
      out += "le=\"";
      out += *le;
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

void PortMetrics::Attached(std::int32_t state) {
  up_ = true;
  lineState_ = state;
  awaitingAck_.clear();
}

void PortMetrics::Detached() {
  // A call the host had in hand when it went was reported as far as
  // anyone here can tell.
  ResolveAllCalls();
  up_ = false;
  lineState_ = ZAVO_STATE_NONE;
  awaitingAck_.clear();
}

void PortMetrics::Settle() {
  ResolveAllCalls();
}

void PortMetrics::ResolveCall(std::uint8_t address, bool reported) {
  const auto it = pendingCalls_.find(address);
  if (it == pendingCalls_.end()) return;
  const PendingCall call = it->second;
  pendingCalls_.erase(it);
  if (!reported) {
    ++refusedRepeats_[call.caller];
  } else if (call.kind == ZAVO_KIND_RECALL || call.kind == ZAVO_KIND_CALL) {
    ++calls_[{call.caller, call.kind}];
  }
}

void PortMetrics::ResolveAllCalls() {
  while (!pendingCalls_.empty()) ResolveCall(pendingCalls_.begin()->first, true);
}

void PortMetrics::LineState(std::int32_t state) {
  // Only what a port can be in while a host holds it; anything else is a
  // later library's word this exporter cannot name.
  if (!up_ || state < ZAVO_STATE_CLOSED || state > ZAVO_STATE_LOST) return;
  lineState_ = state;
}

void PortMetrics::Add(const tap::Record& record, double unixTime) {
  if (record.kind == ZAVO_TRACE_OUTCOME) {
    // The library's own word on a delivery settles its call at once; a
    // host too old to tell leaves it to the refusal's write or the next
    // delivery.
    const Description d = protocol::Describe(record.bytes, Direction::kFromDevices);
    if (d.hasAddress && record.cause == ZAVO_OUTCOME_REPORTED) ResolveCall(d.address, true);
    if (d.hasAddress && record.cause == ZAVO_OUTCOME_REFUSED) ResolveCall(d.address, false);
    return;
  }
  const bool write = record.kind == ZAVO_TRACE_WRITE;
  const Description d =
      protocol::Describe(record.bytes, write ? Direction::kToDevices : Direction::kFromDevices, record.cause);
  for (std::size_t i = 0; i < std::size(kPortCounters); ++i) {
    if (const std::int64_t n = kPortCounters[i].adds(record, d); n != 0) portCounts_[i] += n;
  }
  // Deliveries come without a cause from the devices; one the library
  // marks with a cause is its own doing (an echo of its write), which only
  // the port-wide counters above may count.
  if (!write && record.cause != ZAVO_CAUSE_NONE) return;
  if (!write) {
    // The host handles one delivery whole, its answers included, before
    // the next: whatever still waited was reported.
    ResolveAllCalls();
    if (NoFrame(d)) return;
    stats_.Add(d, record.bytes.size(), record.localTime);
    lastFrame_[d.address] = unixTime;
    if (d.outcome == protocol::Outcome::kAnswered || d.outcome == protocol::Outcome::kReported) {
      awaitingAck_[d.address] = record.monotonicNs;
    }
    if (d.outcome == protocol::Outcome::kReported) {
      pendingCalls_[d.address] = PendingCall{d.eventKind, d.caller.value_or(static_cast<std::int32_t>(d.address))};
    }
    return;
  }
  // The host's link form refused the repeat whether or not its answer
  // reached the line.
  if (record.cause == ZAVO_CAUSE_REFUSED && d.hasAddress) ResolveCall(d.address, false);
  if (record.accepted == 0) return;
  stats_.Add(d, record.bytes.size(), record.localTime);
  if (d.kind != FrameKind::kAck || !d.hasAddress) return;
  const auto waiting = awaitingAck_.find(d.address);
  if (waiting == awaitingAck_.end()) return;
  const double seconds = static_cast<double>(record.monotonicNs - waiting->second) / 1e9;
  awaitingAck_.erase(waiting);
  for (std::size_t i = 0; i < std::size(kAckDelayBounds); ++i) {
    if (seconds <= kAckDelayBounds[i]) {
      ++ackBuckets_[i];
      break;
    }
  }
  ++ackCount_;
  ackSum_ += seconds;
}

// The families a port's numbers go into, each declared once.
struct LineMetrics::PortFamilies {
  Family* up = nullptr;
  Family* state = nullptr;
  Family* frames = nullptr;
  Family* calls = nullptr;
  Family* refused = nullptr;
  Family* checks = nullptr;
  std::vector<Family*> portCounters;
  Family* ack = nullptr;
  Family* last = nullptr;
};

LineMetrics::PortFamilies LineMetrics::DeclareFamilies(std::vector<Family>& families, const std::string& version) {
  // The pointers below stay valid only while the vector does not grow.
  families.reserve(10 + std::size(kPortCounters));
  const auto family = [&families](const char* name, const char* help, Type type) -> Family* {
    Family& f = families.emplace_back();
    f.name = name;
    f.help = help;
    f.type = type;
    return &f;
  };

  family("zavo_info", "The exporter's version; always 1.", Type::kGauge)
      ->series.push_back(Value({{"version", version}}, 1));
  PortFamilies set;
  set.up = family("zavo_up", "1 while attached to the tap of the host that holds the port, else 0.", Type::kGauge);
  set.state = family("zavo_line_state",
                     "The host's line state (GetComState): 0 no link, 1 closed, 2 open, 3 lost and reconnecting.",
                     Type::kGauge);
  set.frames = family("zavo_frames_total", "Whole frames on the line, by direction (in from the device, out to it).",
                      Type::kCounter);
  set.calls =
      family("zavo_calls_total", "Keypad recalls and calls the host was told of, by caller number.", Type::kCounter);
  set.refused = family("zavo_refused_repeats_total",
                       "Repeated calls the host's library refused within 3.5 s, by caller number.", Type::kCounter);
  set.checks = family("zavo_check_errors_total", "Whole frames either way with a wrong check byte, by device address.",
                      Type::kCounter);
  for (const PortCounter& counter : kPortCounters)
    set.portCounters.push_back(family(counter.name, counter.help, Type::kCounter));
  set.ack = family("zavo_ack_delay_seconds",
                   "From a device's frame reaching the host to the host handing its acknowledgement to the line.",
                   Type::kHistogram);
  set.ack->bounds.assign(std::begin(kAckDelayBounds), std::end(kAckDelayBounds));
  set.last = family("zavo_last_frame_timestamp_seconds",
                    "When the last whole frame from the device arrived, in seconds since 1970 (UTC).", Type::kGauge);
  return set;
}

void LineMetrics::AddPort(const std::string& port, const PortMetrics& m, const PortFamilies& set) {
  set.up->series.push_back(Value({{"port", port}}, m.up_ ? 1 : 0));
  set.state->series.push_back(Value({{"port", port}}, m.lineState_));
  for (const auto& [address, s] : m.stats_.devices()) {
    set.frames->series.push_back(
        Value({{"port", port}, {"direction", "in"}, {"address", Address(address)}}, static_cast<double>(s.framesIn)));
    set.frames->series.push_back(
        Value({{"port", port}, {"direction", "out"}, {"address", Address(address)}}, static_cast<double>(s.framesOut)));
    set.checks->series.push_back(
        Value({{"port", port}, {"address", Address(address)}}, static_cast<double>(s.badCheck)));
  }
  for (const auto& [key, n] : m.calls_) {
    set.calls->series.push_back(Value({{"port", port},
                                       {"caller", std::to_string(key.first)},
                                       {"kind", key.second == ZAVO_KIND_RECALL ? "recall" : "call"}},
                                      static_cast<double>(n)));
  }
  for (const auto& [caller, n] : m.refusedRepeats_) {
    set.refused->series.push_back(Value({{"port", port}, {"caller", std::to_string(caller)}}, static_cast<double>(n)));
  }
  for (std::size_t i = 0; i < set.portCounters.size(); ++i) {
    const auto it = m.portCounts_.find(i);
    set.portCounters[i]->series.push_back(
        Value({{"port", port}}, it == m.portCounts_.end() ? 0 : static_cast<double>(it->second)));
  }
  Series histogram;
  histogram.labels = {{"port", port}};
  std::uint64_t below = 0;
  for (const std::uint64_t n : m.ackBuckets_) histogram.buckets.push_back(below += n);
  histogram.count = m.ackCount_;
  histogram.sum = m.ackSum_;
  set.ack->series.push_back(std::move(histogram));
  for (const auto& [address, at] : m.lastFrame_) {
    set.last->series.push_back(Value({{"port", port}, {"address", Address(address)}}, at));
  }
}

std::vector<Family> LineMetrics::Families(const std::string& version) const {
  std::vector<Family> families;
  const PortFamilies set = DeclareFamilies(families, version);
  for (const auto& [port, m] : ports_) AddPort(port, m, set);
  return families;
}

std::string Exposition(const std::vector<Family>& families) {
  std::string out;
  for (const Family& f : families) {
    out += "# HELP ";
    out += f.name;
    out += ' ';
    AppendEscaped(out, f.help, false);
    out += "\n# TYPE ";
    out += f.name;
    out += f.type == Type::kCounter ? " counter\n" : f.type == Type::kGauge ? " gauge\n" : " histogram\n";
    for (const Series& s : f.series) {
      if (f.type != Type::kHistogram) {
        AppendSample(out, f.name, s.labels, nullptr, Number(s.value));
        continue;
      }
      const std::string bucket = f.name + "_bucket";
      for (std::size_t i = 0; i < f.bounds.size() && i < s.buckets.size(); ++i) {
        const std::string le = Number(f.bounds[i]);
        AppendSample(out, bucket, s.labels, &le, std::to_string(s.buckets[i]));
      }
      const std::string inf = "+Inf";
      AppendSample(out, bucket, s.labels, &inf, std::to_string(s.count));
      AppendSample(out, f.name + "_sum", s.labels, nullptr, Number(s.sum));
      AppendSample(out, f.name + "_count", s.labels, nullptr, std::to_string(s.count));
    }
  }
  return out;
}

}  // namespace zavo::metrics
