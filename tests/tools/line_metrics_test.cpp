// The line's metrics from scripted tap records: what each kind of record
// adds to which series, the calls that only count once the host has not
// refused them, the acknowledgement delay, the bound on label values, and
// the text the families are printed as.
#include "line_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zavo.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol.h"

namespace zavo::metrics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The helpers build tap records for deliveries, writes and outcomes, and the tests feed them to a
// PortMetrics taken from LineMetrics. They then ask for the families and look up single series by
// name and labels. Order matters: a reported call stays pending until an outcome, the next
// delivery, Settle or Detached decides it, and an ack is timed against the delivery before it.
// Time comes only from the records and the wall clock value passed to Add, so nothing waits. The
// printed text is tested apart, on families built by hand.
constexpr std::int64_t kMs = 1'000'000;

// The base for the other record helpers, which copy it and change what differs. Times are given in
// milliseconds and stored in nanoseconds, so 120 becomes 120,000,000.
tap::Record Delivery(const Bytes& bytes, std::int64_t atMs) {
  tap::Record r;
  r.kind = ZAVO_TRACE_DELIVERY;
  r.accepted = 1;
  r.cause = ZAVO_CAUSE_NONE;
  r.monotonicNs = atMs * kMs;
  r.bytes = bytes;
  return r;
}

// What the library told it did with a delivery.
tap::Record Outcome(const Bytes& bytes, std::int32_t outcome, std::int64_t atMs) {
  // An outcome repeats the bytes of the delivery it speaks of. The callers also pass that
  // delivery's time.
  tap::Record r = Delivery(bytes, atMs);
  r.kind = ZAVO_TRACE_OUTCOME;
  // In an outcome record the cause field carries the outcome code, not one of the causes used for
  // writes.
  r.cause = outcome;
  r.accepted = outcome == ZAVO_OUTCOME_REPORTED ? 1 : 0;
  return r;
}

// With accepted false the record stands for a frame that did not get onto the line, whether
// refused by the serial component or dropped with a lost line.
tap::Record Write(const Bytes& bytes, std::int32_t cause, std::int64_t atMs, bool accepted = true) {
  tap::Record r = Delivery(bytes, atMs);
  r.kind = ZAVO_TRACE_WRITE;
  r.cause = cause;
  r.accepted = accepted ? 1 : 0;
  return r;
}

// The value of one series, if the families have it.
std::optional<double> Find(const std::vector<Family>& families, const std::string& name, const Labels& labels) {
  for (const Family& f : families) {
    if (f.name != name) continue;
    for (const Series& s : f.series) {
      // The labels must match as a whole; a subset finds nothing. For a histogram the result is
      // its number of observations, since the plain value is not what it reports.
      if (s.labels == labels) return f.type == Type::kHistogram ? static_cast<double>(s.count) : s.value;
    }
  }
  // Having no such series is kept apart from a series that stands at 0, and the tests below rely
  // on the difference.
  return std::nullopt;
}

// What the host writes for a keypad frame it reports: ack and, for a
// recall, a second ack and the call confirm.
std::vector<tap::Record> Answered(std::uint8_t address, const Bytes& frame, std::int64_t atMs, bool recall) {
  // The ack follows 120 ms after the delivery. A call therefore yields one outgoing frame and a
  // recall three, at 120, 121 and 122 ms.
  std::vector<tap::Record> records = {Delivery(frame, atMs),
                                      Write(protocol::AckFrame(address), ZAVO_CAUSE_ACK, atMs + 120)};
  if (recall) {
    records.push_back(Write(protocol::AckFrame(address), ZAVO_CAUSE_ACK, atMs + 121));
    records.push_back(Write(protocol::CallConfirmFrame(address), ZAVO_CAUSE_CALL_CONFIRM, atMs + 122));
  }
  return records;
}

// Keeps the parts in the order given and does not sort by time, so a case must list its records as
// they would happen.
std::vector<tap::Record> Join(std::vector<std::vector<tap::Record>> parts) {
  std::vector<tap::Record> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Expect {
  std::string name;
  Labels labels;
  std::optional<double> value;  // nullopt: no such series
};

TEST(LineMetrics, RecordsAddUpToTheSeries) {
  const Bytes recall = protocol::RecallFrame(101);
  const Bytes call = protocol::KeyFrame(102, protocol::kArgCall);
  Bytes badCheck = recall;
  // The check byte is the last but one, before the end byte. Raising it by one spoils the sum and
  // leaves the length and address intact, so the frame is still counted at its address. The
  // addition is done in int, hence the cast back.
  badCheck[badCheck.size() - 2] = static_cast<char>(badCheck[badCheck.size() - 2] + 1);
  const Labels com3 = {{"port", "COM3"}};
  // The address label is the one on the line, while the caller label below is the keypad's number:
  // a recall from address 101 shows up as address 101 but as caller 1.
  const auto in = [](const char* address) {
    return Labels{{"port", "COM3"}, {"direction", "in"}, {"address", address}};
  };
  const auto out = [](const char* address) {
    return Labels{{"port", "COM3"}, {"direction", "out"}, {"address", address}};
  };
  const auto caller = [](const char* number, const char* kind) {
    return Labels{{"port", "COM3"}, {"caller", number}, {"kind", kind}};
  };
  const Labels caller1 = {{"port", "COM3"}, {"caller", "1"}};

  struct Case {
    const char* what;
    std::vector<tap::Record> records;
    bool settle;  // the stream went quiet afterwards
    std::vector<Expect> expect;
  };
  // Some totals need adding up. The refusal that was not queued follows two answered recalls, so 3
  // plus 3 gives 6 outgoing frames and the refused write is not a seventh. The noise case has 8
  // bytes without a frame and 2 after one, which makes 10 garbage bytes. Short deliveries count as
  // deliveries: 3 bytes and then 1 byte give 2. Bytes that start with a zero are passed with their
  // length, because a C string would end there.
  const std::vector<Case> cases = {
      {"a reported recall",
       Answered(101, recall, 0, true),
       true,
       {{"zavo_calls_total", caller("1", "recall"), 1},
        {"zavo_frames_total", in("101"), 1},
        {"zavo_frames_total", out("101"), 3},
        {"zavo_check_errors_total", {{"port", "COM3"}, {"address", "101"}}, 0},
        {"zavo_refused_repeats_total", caller1, std::nullopt}}},
      {"a reported call",
       Answered(102, call, 0, false),
       true,
       {{"zavo_calls_total", caller("2", "call"), 1}, {"zavo_calls_total", caller("2", "recall"), std::nullopt}}},
      {"a call counts only once the stream is quiet or the next delivery comes",
       Answered(101, recall, 0, true),
       false,
       {{"zavo_calls_total", caller("1", "recall"), std::nullopt}}},
      {"the next delivery settles the one before",
       Join({Answered(101, recall, 0, true), Answered(102, call, 1000, false)}),
       false,
       {{"zavo_calls_total", caller("1", "recall"), 1}, {"zavo_calls_total", caller("2", "call"), std::nullopt}}},
      {"a repeat the host refused is no call",
       Join({Answered(101, recall, 0, true),
             Answered(101, recall, 1000, true),
             {Write(protocol::ClearNumberFrame(101, 0), ZAVO_CAUSE_REFUSED, 1123)}}),
       true,
       {{"zavo_calls_total", caller("1", "recall"), 1}, {"zavo_refused_repeats_total", caller1, 1}}},
      {"a refusal the serial component did not queue is still a refusal, and a refused write",
       Join({Answered(101, recall, 0, true),
             Answered(101, recall, 1000, true),
             {Write(protocol::ClearNumberFrame(101, 0), ZAVO_CAUSE_REFUSED, 1123, false)}}),
       true,
       {{"zavo_refused_repeats_total", caller1, 1},
        {"zavo_writes_refused_total", com3, 1},
        {"zavo_frames_total", out("101"), 6}}},
      {"the library's outcome settles a call at once, and is no frame",
       Join({Answered(101, recall, 0, true), {Outcome(recall, ZAVO_OUTCOME_REPORTED, 0)}}),
       false,
       {{"zavo_calls_total", caller("1", "recall"), 1}, {"zavo_frames_total", in("101"), 1}}},
      {"an outcome that refused the repeat counts it, though no refusal reached the trace",
       Join({Answered(101, recall, 0, true),
             {Outcome(recall, ZAVO_OUTCOME_REPORTED, 0)},
             Answered(101, recall, 1000, true),
             {Outcome(recall, ZAVO_OUTCOME_REFUSED, 1000)}}),
       false,
       {{"zavo_calls_total", caller("1", "recall"), 1}, {"zavo_refused_repeats_total", caller1, 1}}},
      {"a frame the host answers and does not report is no call",
       Answered(101, protocol::KeyFrame(101, 0x19), 0, false),
       true,
       {{"zavo_calls_total", caller("1", "recall"), std::nullopt},
        {"zavo_calls_total", caller("1", "call"), std::nullopt},
        {"zavo_frames_total", in("101"), 1}}},
      {"short deliveries are counted, not their bytes",
       {Delivery(Bytes("\x00\x13\x55", 3), 0), Delivery("\xFF", 500)},
       true,
       {{"zavo_short_deliveries_total", com3, 2}, {"zavo_garbage_bytes_total", com3, 0}}},
      {"longer noise counts its bytes, and so do bytes after a frame",
       {Delivery("\x11\x22\x33\x44\x55\x66\x77\x88", 0), Delivery(recall + "\x01\x02", 500)},
       true,
       {{"zavo_garbage_bytes_total", com3, 10},
        {"zavo_short_deliveries_total", com3, 0},
        {"zavo_frames_total", in("101"), 1}}},
      {"a wrong check byte is counted at its address",
       {Delivery(badCheck, 0), Write(protocol::AckFrame(101), ZAVO_CAUSE_ACK, 120)},
       true,
       {{"zavo_check_errors_total", {{"port", "COM3"}, {"address", "101"}}, 1}}},
      {"the line's echo of an ack is counted as echo, never as keypad 1's recall it looks like",
       Join({Answered(101, recall, 0, true), {[] {
               // The bytes are those of an ordinary ack, so the record itself has to say that it
               // is an echo. It is built from a delivery and then changed in two fields, which is
               // why a lambda is called on the spot inside the table.
               tap::Record echo = Delivery(protocol::AckFrame(101), 130);
               echo.accepted = 0;
               echo.cause = ZAVO_CAUSE_ECHO;
               return echo;
             }()}}),
       true,
       {{"zavo_echo_total", com3, 1},
        {"zavo_frames_total", in("101"), 1},
        {"zavo_calls_total", caller("1", "recall"), 1},
        {"zavo_short_deliveries_total", com3, 0}}},
      {"a frame a lost line dropped is dropped, not refused",
       {Write(protocol::DisplayFrame(101, 5, 123), ZAVO_CAUSE_COMMAND, 0),
        Write(protocol::DisplayFrame(101, 5, 123), ZAVO_CAUSE_DROPPED, 500, false)},
       true,
       {{"zavo_writes_dropped_total", com3, 1}, {"zavo_writes_refused_total", com3, 0}}},
      {"an empty write puts nothing on the line",
       {Write({}, ZAVO_CAUSE_RESEND, 0)},
       true,
       {{"zavo_frames_total", out("0"), std::nullopt}, {"zavo_garbage_bytes_total", com3, 0}}},
  };
  for (const Case& c : cases) {
    // New metrics for every case, so that the counts start from nothing and no pending call
    // carries over.
    LineMetrics metrics;
    PortMetrics& port = metrics.Port("COM3");
    port.Attached(ZAVO_STATE_OPEN);
    // The wall clock time is the same for all records. Delays come from the records' own monotonic
    // times, so this does not disturb them.
    for (const tap::Record& r : c.records) port.Add(r, 1'767'000'000.5);
    if (c.settle) port.Settle();
    const std::vector<Family> families = metrics.Families("1.2.3");
    for (const Expect& e : c.expect) {
      // Both sides are optional values: an expected 0 demands that the series exists, and nullopt
      // demands that it does not.
      EXPECT_EQ(Find(families, e.name, e.labels), e.value) << c.what << ": " << e.name;
    }
  }
}

TEST(LineMetrics, AckDelayRunsFromTheDeliveryToItsFirstAck) {
  LineMetrics metrics;
  PortMetrics& port = metrics.Port("COM3");
  port.Attached(ZAVO_STATE_OPEN);
  // 120 ms, then 2.5 s; an ack nobody waited for (a new caller's greeting)
  // and a refused ack add nothing.
  for (const tap::Record& r : Answered(101, protocol::RecallFrame(101), 0, true)) port.Add(r, 0);
  // The recall above was acked twice, at 120 and 121 ms, and only the first ack ends the wait.
  // This delivery at 10,000 ms waits past the refused ack at 11,000 and ends at 12,500, which
  // gives the 2.5 s.
  port.Add(Delivery(protocol::RecallFrame(102), 10'000), 0);
  port.Add(Write(protocol::AckFrame(102), ZAVO_CAUSE_ACK, 11'000, false), 0);
  port.Add(Write(protocol::AckFrame(102), ZAVO_CAUSE_ACK, 12'500), 0);
  port.Add(Write(protocol::AckFrame(2), ZAVO_CAUSE_NEW_CALLER, 12'501), 0);

  const std::vector<Family> families = metrics.Families("1.2.3");
  // Points into families, which must therefore stay alive and unchanged while ack is used.
  const Family* ack = nullptr;
  for (const Family& f : families) {
    if (f.name == "zavo_ack_delay_seconds") ack = &f;
  }
  ASSERT_NE(ack, nullptr);
  ASSERT_EQ(ack->series.size(), 1U);
  const Series& s = ack->series[0];
  EXPECT_EQ(s.count, 2U);
  // The delays are summed as floating point seconds, so the total is compared with a tolerance.
  EXPECT_NEAR(s.sum, 0.12 + 2.5, 1e-9);
  ASSERT_EQ(s.buckets.size(), ack->bounds.size());
  for (std::size_t i = 0; i < ack->bounds.size(); ++i) {
    const double bound = ack->bounds[i];
    // Buckets are cumulative: each counts the delays up to its bound. A bound of 1 s would hold 1,
    // the 0.12 s delay, and a bound of 5 s would hold both.
    const std::uint64_t want = (bound >= 0.12 ? 1U : 0U) + (bound >= 2.5 ? 1U : 0U);
    EXPECT_EQ(s.buckets[i], want) << "le " << bound;
  }
}

TEST(LineMetrics, LineStateIsWhatTheHostsTapTells) {
  LineMetrics metrics;
  PortMetrics& port = metrics.Port("COM3");
  // The steps run on one port and build on each other, so their order is part of the test. The
  // unknown state 9 must leave the line open as the step before set it, and the state told after
  // the detach must not bring the line back.
  const struct {
    const char* step;
    int told;  // -1 attach, -2 detach, else a state record
    double shown;
  } steps[] = {
      {"welcomed", -1, ZAVO_STATE_OPEN},
      {"device pulled", ZAVO_STATE_LOST, ZAVO_STATE_LOST},
      {"device back", ZAVO_STATE_OPEN, ZAVO_STATE_OPEN},
      {"a state this side cannot name", 9, ZAVO_STATE_OPEN},
      {"closed", ZAVO_STATE_CLOSED, ZAVO_STATE_CLOSED},
      {"host gone", -2, ZAVO_STATE_NONE},
      {"a record after the host went", ZAVO_STATE_LOST, ZAVO_STATE_NONE},
      {"a host whose tap tells no state", -1, ZAVO_STATE_OPEN},
  };
  for (const auto& s : steps) {
    // Adds the step's name to a failure, which would otherwise show only two numbers.
    SCOPED_TRACE(s.step);
    if (s.told == -1) {
      port.Attached(ZAVO_STATE_OPEN);
    } else if (s.told == -2) {
      port.Detached();
    } else {
      port.LineState(s.told);
    }
    EXPECT_EQ(Find(metrics.Families("v"), "zavo_line_state", {{"port", "COM3"}}), s.shown);
  }
}

TEST(LineMetrics, UpAndLineStateFollowTheHostAndTheCountsOutliveIt) {
  LineMetrics metrics;
  PortMetrics& port = metrics.Port("COM3");
  // Asked for but never attached: a port is shown with zavo_up at 0 from the start, not left out
  // until its host appears.
  metrics.Port("COM4");
  const Labels com3 = {{"port", "COM3"}};
  EXPECT_EQ(Find(metrics.Families("v"), "zavo_up", com3), 0);
  port.Attached(ZAVO_STATE_OPEN);
  port.Add(Delivery("\x01", 0), 0);
  // The host goes with a recall in hand: it counts.
  port.Add(Delivery(protocol::RecallFrame(101), 100), 0);
  // The families are a snapshot, so they are fetched again after each change below.
  std::vector<Family> families = metrics.Families("v");
  EXPECT_EQ(Find(families, "zavo_up", com3), 1);
  EXPECT_EQ(Find(families, "zavo_line_state", com3), ZAVO_STATE_OPEN);
  EXPECT_EQ(Find(families, "zavo_up", {{"port", "COM4"}}), 0);
  // Detaching settles the recall that was still pending. No outcome, later delivery or Settle call
  // has done so here.
  port.Detached();
  families = metrics.Families("v");
  EXPECT_EQ(Find(families, "zavo_up", com3), 0);
  EXPECT_EQ(Find(families, "zavo_line_state", com3), ZAVO_STATE_NONE);
  EXPECT_EQ(Find(families, "zavo_short_deliveries_total", com3), 1);
  EXPECT_EQ(Find(families, "zavo_calls_total", {{"port", "COM3"}, {"caller", "1"}, {"kind", "recall"}}), 1);
  // A delivery before the host left and an ack after it came back are no pair.
  port.Add(Delivery(protocol::RecallFrame(102), 200), 0);
  // Leaving must also forget the delivery that waits for its ack. Otherwise the ack at 9000 ms
  // would be paired with the recall at 200 ms and add a delay of 8.8 s.
  port.Detached();
  port.Attached(ZAVO_STATE_OPEN);
  port.Add(Write(protocol::AckFrame(102), ZAVO_CAUSE_ACK, 9000), 0);
  families = metrics.Families("v");
  EXPECT_EQ(Find(families, "zavo_up", com3), 1);
  // Still the 1 from before the host left: attaching again does not reset the counts.
  EXPECT_EQ(Find(families, "zavo_short_deliveries_total", com3), 1);
  // For a histogram this is the count, so the series exists but has no observations.
  EXPECT_EQ(Find(families, "zavo_ack_delay_seconds", com3), 0);
  EXPECT_EQ(Find(families, "zavo_info", {{"version", "v"}}), 1);
}

TEST(LineMetrics, EveryAddressOnTheLineIsAtMostOneSeriesPerLabelSet) {
  LineMetrics metrics;
  PortMetrics& port = metrics.Port("COM3");
  port.Attached(ZAVO_STATE_OPEN);
  // Every address byte, twice, with noise between.
  for (int round = 0; round < 2; ++round) {
    // The counter is an int because a byte would wrap from 255 to 0 and the loop would never end.
    for (int a = 0; a < 256; ++a) {
      const auto address = static_cast<std::uint8_t>(a);
      // The wall clock time grows with the address, so the timestamp series can be traced back to
      // its frame.
      port.Add(Delivery(protocol::RecallFrame(address), a), 1000.0 + a);
      port.Add(Delivery("\x13\x37", a), 0);
    }
  }
  // Settles what may still be pending, so that the last call is in the count below.
  port.Settle();
  std::size_t frames = 0;
  std::size_t last = 0;
  std::size_t calls = 0;
  for (const Family& f : metrics.Families("v")) {
    if (f.name == "zavo_frames_total") frames = f.series.size();
    if (f.name == "zavo_last_frame_timestamp_seconds") last = f.series.size();
    if (f.name == "zavo_calls_total") calls = f.series.size();
  }
  // Only deliveries were fed in, yet the number is twice the addresses: each address has a series
  // for both directions.
  EXPECT_EQ(frames, 2 * kMaxAddresses);
  EXPECT_EQ(last, kMaxAddresses);
  // Once per address, since recalls are the only kind sent. The second round adds to the same
  // series and opens no new ones.
  EXPECT_EQ(calls, kMaxAddresses);
  // Address 255 was last seen at 1000 + 255. The noise after it is passed with time 0 and must not
  // overwrite that.
  EXPECT_EQ(Find(metrics.Families("v"), "zavo_last_frame_timestamp_seconds", {{"port", "COM3"}, {"address", "255"}}),
            1255.0);
}

TEST(LineMetrics, ExpositionText) {
  // Help text has its backslash and line break escaped, as a raw line break would split the
  // comment line. Label values, in the series below, need their quotes escaped too.
  Family counter{"a_total", "Help with \\ and\nline.", Type::kCounter, {}, {}};
  counter.series.push_back({{{"port", "COM3"}, {"v", "say \"x\\\"\n"}}, 3, {}, 0, 0});
  // Without labels the name is printed with no braces at all.
  counter.series.push_back({{}, 1e15, {}, 0, 0});
  Family gauge{"b", "Gauge.", Type::kGauge, {}, {}};
  // Needs twelve digits: the default of six would round a timestamp like this by far more than a
  // second.
  gauge.series.push_back({{{"port", "COM3"}}, 1767000000.25, {}, 0, 0});
  Family histogram{"c_seconds", "Histogram.", Type::kHistogram, {0.1, 1}, {}};
  // The buckets are already cumulative and go out as they are. The +Inf line has no bucket of its
  // own and takes the count, 4, so one observation lies above the last bound of 1.
  histogram.series.push_back({{{"port", "COM3"}}, 0, {1, 3}, 4, 7.5});
  EXPECT_EQ(Exposition({counter, gauge, histogram}),
            "# HELP a_total Help with \\\\ and\\nline.\n"
            "# TYPE a_total counter\n"
            "a_total{port=\"COM3\",v=\"say \\\"x\\\\\\\"\\n\"} 3\n"
            "a_total 1e+15\n"
            "# HELP b Gauge.\n"
            "# TYPE b gauge\n"
            "b{port=\"COM3\"} 1767000000.25\n"
            "# HELP c_seconds Histogram.\n"
            "# TYPE c_seconds histogram\n"
            "c_seconds_bucket{port=\"COM3\",le=\"0.1\"} 1\n"
            "c_seconds_bucket{port=\"COM3\",le=\"1\"} 3\n"
            "c_seconds_bucket{port=\"COM3\",le=\"+Inf\"} 4\n"
            "c_seconds_sum{port=\"COM3\"} 7.5\n"
            "c_seconds_count{port=\"COM3\"} 4\n");
  // With no families there must be no stray HELP or TYPE line.
  EXPECT_THAT(Exposition({}), Not(HasSubstr("#")));
}

}  // namespace
}  // namespace zavo::metrics
