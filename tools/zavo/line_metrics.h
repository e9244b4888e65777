// The line's numbers for an operations team that watches a fleet of
// counters from one place: each port's tap records turned into counters, a
// histogram of how long keypads wait for their acknowledgement and the
// time of each device's last frame, as metric families in the exposition
// text format Prometheus scrapes and its exporters' textfile collectors
// read. No I/O and no clock here: the program that attaches to the hosts
// feeds the records and the time they arrived, and serves the families.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "line_stats.h"
#include "tap_wire.h"

namespace zavo::metrics {

// One label set, in the order it is printed.
using Labels = std::vector<std::pair<std::string, std::string>>;

enum class Type { kCounter, kGauge, kHistogram };

struct Series {
  Labels labels;
  double value = 0;  // counters and gauges
  // Histograms: the cumulative count at each of the family's bounds, then
  // the count of every observation and their sum.
  std::vector<std::uint64_t> buckets;
  std::uint64_t count = 0;
  double sum = 0;
};

struct Family {
  std::string name;
  std::string help;
  Type type = Type::kCounter;
  std::vector<double> bounds;  // histograms: the upper bounds, +Inf left out
  std::vector<Series> series;
};

// The upper bounds of zavo_ack_delay_seconds: fine below the 100 ms of
// silence a keypad is answered after, coarse up to the seconds after which
// it repeats its call.
inline constexpr double kAckDelayBounds[] = {0.001, 0.005, 0.01, 0.025, 0.05, 0.075, 0.1, 0.125,
                                             0.15,  0.2,   0.3,  0.5,   1,    2,     5};
// At most this many address (and so caller) label values per port: one per
// device address byte, whatever arrives on the line.
inline constexpr std::size_t kMaxAddresses = 256;

// One port's numbers, from its tap's records.
class PortMetrics {
 public:
  PortMetrics() : ackBuckets_(std::size(kAckDelayBounds), 0) {}

  // The host's hello welcomed this client; state is the line state it
  // implies (a ZAVO_STATE_ value).
  void Attached(std::int32_t state);
  // The host's tap told its line state (GetComState's value); a host whose
  // tap tells none keeps the state its hello implied.
  void LineState(std::int32_t state);
  // The host went away, refused the client, or was never there.
  void Detached();
  // One record, with the Unix time (seconds) it reached the exporter.
  void Add(const tap::Record& record, double unixTime);
  // The host's stream went quiet: every delivery has its answers by now,
  // so the calls still waiting for a refusal were reported.
  void Settle();

  [[nodiscard]] bool up() const { return up_; }
  [[nodiscard]] std::int32_t lineState() const { return lineState_; }

 private:
  friend class LineMetrics;

  struct PendingCall {
    std::int32_t kind = 0;  // ZAVO_KIND_RECALL or ZAVO_KIND_CALL
    std::int32_t caller = 0;
  };
  void ResolveCall(std::uint8_t address, bool reported);
  void ResolveAllCalls();

  bool up_ = false;
  std::int32_t lineState_ = 0;
  // Frames each way and wrong check bytes, by address.
  LineStats stats_;
  // The port-wide counters, by their place in the table of such counters.
  std::map<std::size_t, std::int64_t> portCounts_;
  // Reported calls by (caller, kind).
  std::map<std::pair<std::int32_t, std::int32_t>, std::int64_t> calls_;
  // Repeats the host's library refused, by caller.
  std::map<std::int32_t, std::int64_t> refusedRepeats_;
  // A recall or call waits for its answers: a refused repeat is not reported.
  std::map<std::uint8_t, PendingCall> pendingCalls_;
  // When each address's last frame was handed to the host (monotonic ns),
  // until its acknowledgement is written.
  std::map<std::uint8_t, std::int64_t> awaitingAck_;
  std::vector<std::uint64_t> ackBuckets_;  // per bound, not cumulative
  std::uint64_t ackCount_ = 0;
  double ackSum_ = 0;
  std::map<std::uint8_t, double> lastFrame_;  // Unix seconds
};

// Every watched port's numbers and the families made of them.
class LineMetrics {
 public:
  // port is "COM3" and the like, the label value.
  PortMetrics& Port(const std::string& port) { return ports_[port]; }
  [[nodiscard]] const std::map<std::string, PortMetrics>& ports() const { return ports_; }

  // Every family, each with its series sorted by port and label, under
  // fixed names and labels (documented in zavo(1)); version is the
  // exporter's, for zavo_info.
  [[nodiscard]] std::vector<Family> Families(const std::string& version) const;

 private:
  // The steps of Families: every family declared, then each port's series.
  struct PortFamilies;
  static PortFamilies DeclareFamilies(std::vector<Family>& families, const std::string& version);
  static void AddPort(const std::string& port, const PortMetrics& m, const PortFamilies& set);

  std::map<std::string, PortMetrics> ports_;
};

// The families in the text exposition format (version 0.0.4), what both the
// textfile and a scrape of zavo.exe's file give.
std::string Exposition(const std::vector<Family>& families);

}  // namespace zavo::metrics
