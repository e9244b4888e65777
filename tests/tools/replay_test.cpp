// The replay engine on a scripted clock: where each captured frame is
// played, and what is said of a host that answers as captured, or not.
#include "replay.h"

#include <gtest/gtest.h>
#include <zavo.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "line_rules.h"
#include "pcapng.h"
#include "pcapng_read.h"
#include "protocol.h"

namespace zavo::replay {
namespace {

using protocol::AckFrame;
using protocol::CallConfirmFrame;
using protocol::ClearNumberFrame;
using protocol::DisplayFrame;
using protocol::RecallFrame;
using protocol::SoundFrame;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kOrigin = 1'790'000'000'000'000'000;

// A capture as a host's tap writes it: frames at milliseconds from the start.
struct CaptureBuilder {
  pcapng::Capture capture;
  CaptureBuilder& Device(std::int64_t atMs, const std::string& bytes, std::int32_t cause = ZAVO_CAUSE_NONE) {
    capture.packets.push_back({kOrigin + atMs * kMs, true, true, false, cause, bytes});
    return *this;
  }
  CaptureBuilder& Host(std::int64_t atMs, const std::string& bytes, std::int32_t cause, bool accepted = true) {
    capture.packets.push_back({kOrigin + atMs * kMs, false, accepted, false, cause, bytes});
    return *this;
  }
};

// The usual exchange: keypad 1 recalls at 0 and 2000 ms, keypad 2 at 1000
// ms; each gets its acknowledgement and call confirm within a few ms, and
// the host shows keypad 1 a display of its own.
pcapng::Capture ThreeRecalls() {
  CaptureBuilder b;
  b.Device(0, RecallFrame(101))
      .Host(2, AckFrame(101), ZAVO_CAUSE_ACK)
      .Host(4, CallConfirmFrame(101), ZAVO_CAUSE_CALL_CONFIRM)
      .Host(30, DisplayFrame(101, 5, 100), ZAVO_CAUSE_COMMAND)
      .Device(1000, RecallFrame(102))
      .Host(1002, AckFrame(102), ZAVO_CAUSE_ACK)
      .Host(1004, CallConfirmFrame(102), ZAVO_CAUSE_CALL_CONFIRM)
      .Device(2000, RecallFrame(101))
      .Host(2002, AckFrame(101), ZAVO_CAUSE_ACK)
      .Host(2004, ClearNumberFrame(101, 0), ZAVO_CAUSE_REFUSED);
  return b.capture;
}

// A host on the scripted line: for the n-th frame written, what it writes
// back and how long after the frame's delivery.
using HostScript = std::function<std::vector<std::pair<std::int64_t, std::string>>(std::size_t)>;

// Answers as the capture has it.
HostScript AsCaptured(const Plan& plan) {
  return [&plan](std::size_t step) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const HostFrame& f : plan.steps[step].expected) out.emplace_back(f.delayNs, f.bytes);
    return out;
  };
}

struct Played {
  std::vector<std::int64_t> writtenNs;
  Report report;
};

// Runs a session to its end on a clock that jumps from event to event.
Played Drive(const Plan& plan, const Options& options, const HostScript& host) {
  Session session(plan, options);
  std::multimap<std::int64_t, std::string> replies;
  Played played;
  std::int64_t now = 0;
  for (int guard = 0; guard < 10'000; ++guard) {
    std::int64_t next = session.EndAt();
    if (const auto write = session.NextWriteAt()) next = std::min(next, *write);
    if (!replies.empty()) next = std::min(next, replies.begin()->first);
    now = std::max(now, next);
    const std::string due = session.TakeDue(now);
    if (!due.empty()) {
      const std::size_t step = played.writtenNs.size();
      played.writtenNs.push_back(now);
      for (const auto& [delay, bytes] : host(step)) {
        replies.emplace(session.plan().steps[step].deliverAtNs + delay, bytes);
      }
    }
    while (!replies.empty() && replies.begin()->first <= now) {
      session.Received(replies.begin()->second, replies.begin()->first);
      replies.erase(replies.begin());
    }
    session.Idle(now);
    if (session.Over(now) && replies.empty()) break;
  }
  played.report = session.Finish();
  return played;
}

TEST(ReplaySchedule, PlaysEachFrameAtItsOffsetSoTheLibraryTakesItThen) {
  struct Case {
    const char* name;
    Options options;
    bool inferred;
    std::vector<std::int64_t> writeMs;
  };
  Options fast;
  fast.speed = 10;
  Options paced;
  paced.byteNs = zavo::kLineByteNs;
  Options window;
  window.fromNs = 500 * kMs;
  window.toNs = 2500 * kMs;
  const std::vector<Case> cases = {
      // Delivered at 200 ms and then at the captured offsets: written the
      // library's silence before.
      {"speed 1", Options{}, false, {100, 1100, 2100}},
      {"speed 10", fast, false, {100, 200, 300}},
      // On a line that keeps the pace, the frame's 9 bytes take their time too.
      {"paced line", paced, false, {90, 1090, 2090}},
      // A passive listener stamped the frames' first bytes.
      {"sniffed", Options{}, true, {200, 1200, 2200}},
      {"window", window, false, {100, 1100}},
  };
  for (const Case& c : cases) {
    pcapng::Capture capture = ThreeRecalls();
    capture.inferred = c.inferred;
    const Plan plan = MakePlan(capture, c.options);
    ASSERT_TRUE(plan.ok) << c.name << ": " << plan.error;
    std::vector<std::int64_t> writeMs;
    for (const Step& s : plan.steps) writeMs.push_back(s.writeAtNs / kMs);
    EXPECT_EQ(writeMs, c.writeMs) << c.name;
    EXPECT_EQ(plan.warnings.size(), c.inferred ? 1U : 0U) << c.name;
  }
}

TEST(ReplaySchedule, PlaysNoiseButNeitherEchoesNorTheHostsFrames) {
  CaptureBuilder b;
  b.Device(0, std::string("\x00\x11\x22", 3))
      .Host(1, DisplayFrame(101, 5, 123), ZAVO_CAUSE_RESEND)
      .Device(2, DisplayFrame(101, 5, 123), kCauseEcho)
      .Host(3, SoundFrame(101), ZAVO_CAUSE_COMMAND, false)
      .Device(500, std::string("\x12\x34\x56\x78\x9A\xBC", 6));
  const Plan plan = MakePlan(b.capture, Options{});
  ASSERT_TRUE(plan.ok) << plan.error;
  ASSERT_EQ(plan.steps.size(), 2U);
  EXPECT_EQ(plan.steps[0].bytes, std::string("\x00\x11\x22", 3));
  EXPECT_EQ(plan.steps[0].frameNumber, 1U);
  EXPECT_EQ(plan.steps[1].frameNumber, 5U);
  // The refused write never reached the line: nothing to expect of it.
  ASSERT_EQ(plan.steps[0].expected.size(), 1U);
  EXPECT_EQ(plan.steps[0].expected[0].cause, ZAVO_CAUSE_RESEND);
  EXPECT_FALSE(plan.steps[0].expected[0].own);
}

// A capture of two lines: the devices of the first packet's line are
// played and answered by that line's host frames; the other line's
// frames, on their own clock, are neither played nor expected.
TEST(ReplaySchedule, PlaysOneLineOfACaptureOfTwo) {
  CaptureBuilder b;
  b.Device(0, RecallFrame(101)).Host(3, AckFrame(101), ZAVO_CAUSE_ACK);
  b.Device(1, RecallFrame(102)).Host(4, AckFrame(102), ZAVO_CAUSE_ACK);
  b.Device(900, RecallFrame(101));
  b.capture.interfaces = {{"COM1", "/dev/ttyUSB0", 1'000'000'000}, {"COM2", "", 1'000'000'000}};
  for (std::size_t i : {2U, 3U}) b.capture.packets[i].interfaceId = 1;
  const Plan plan = MakePlan(b.capture, Options{});
  ASSERT_TRUE(plan.ok) << plan.error;
  ASSERT_EQ(plan.steps.size(), 2U);
  EXPECT_EQ(plan.steps[0].frameNumber, 1U);
  ASSERT_EQ(plan.steps[0].expected.size(), 1U);
  EXPECT_EQ(plan.steps[0].expected[0].bytes, AckFrame(101));
  EXPECT_EQ(plan.steps[1].frameNumber, 5U);
  EXPECT_EQ(plan.steps[1].capturedNs, 900 * kMs);
  ASSERT_EQ(plan.warnings.size(), 1U);
  EXPECT_EQ(plan.warnings[0],
            "the capture holds the frames of 2 lines (COM1 (/dev/ttyUSB0), COM2): only those of COM1 (/dev/ttyUSB0) "
            "are played");
}

// The lines' names come from the file: the warning shows their control
// characters as escapes, so a capture cannot clear the technician's screen.
TEST(ReplaySchedule, NamesTheLinesOfACaptureEscaped) {
  CaptureBuilder b;
  b.Device(0, RecallFrame(101)).Device(1, RecallFrame(102));
  b.capture.interfaces = {{"COM1\x1b[2J", "", 1'000'000'000}, {"COM2", "", 1'000'000'000}};
  b.capture.packets[1].interfaceId = 1;
  const Plan plan = MakePlan(b.capture, Options{});
  ASSERT_TRUE(plan.ok) << plan.error;
  ASSERT_EQ(plan.warnings.size(), 1U);
  EXPECT_EQ(plan.warnings[0],
            "the capture holds the frames of 2 lines (COM1\\x1b[2J, COM2): only those of COM1\\x1b[2J are played");
}

TEST(ReplaySchedule, RefusesWhatCannotBePlayed) {
  Options window;
  window.fromNs = 5000 * kMs;
  Options standing;
  standing.speed = 0;
  CaptureBuilder years;
  years.Device(0, RecallFrame(101)).Device(400LL * 86'400'000, RecallFrame(101));
  CaptureBuilder hostOnly;
  hostOnly.Host(0, DisplayFrame(101, 5, 123), ZAVO_CAUSE_COMMAND);
  const struct {
    const char* name;
    pcapng::Capture capture;
    Options options;
    const char* says;
  } cases[] = {
      {"empty", pcapng::Capture{}, Options{}, "no frames"},
      {"the host's frames only", hostOnly.capture, Options{}, "no frame from the devices"},
      {"an empty window", ThreeRecalls(), window, "in the window given"},
      {"speed 0", ThreeRecalls(), standing, "speed"},
      {"a year between frames", years.capture, Options{}, "span more than 7 days"},
  };
  for (const auto& c : cases) {
    const Plan plan = MakePlan(c.capture, c.options);
    EXPECT_FALSE(plan.ok) << c.name;
    EXPECT_NE(plan.error.find(c.says), std::string::npos) << c.name << ": " << plan.error;
  }
}

struct Verdict {
  std::string results;  // "kind/own step" for each finding that is not the same
  bool differs;
};

Verdict Judge(const Report& report) {
  Verdict v{"", report.differs};
  for (const Finding& f : report.findings) {
    if (f.kind == Finding::Kind::kSame) continue;
    if (!v.results.empty()) v.results += ", ";
    v.results += std::string(KindName(f.kind)) + (f.own ? " own " : " ") + std::to_string(f.step);
  }
  return v;
}

TEST(ReplayComparison, SaysWhatTheHostDoesDifferently) {
  const pcapng::Capture capture = ThreeRecalls();
  const Plan plan = MakePlan(capture, Options{});
  ASSERT_TRUE(plan.ok);
  const HostScript same = AsCaptured(plan);
  // Changes one step's answers: edit gets the captured ones and returns
  // what the host writes instead.
  const auto changed = [&](std::size_t which,
                           std::function<void(std::vector<std::pair<std::int64_t, std::string>>&)> edit) {
    return HostScript([=](std::size_t step) {
      auto out = same(step);
      if (step == which) edit(out);
      return out;
    });
  };
  Options strict;
  strict.strict = true;
  const struct {
    const char* name;
    HostScript host;
    Options options;
    Verdict want;
  } cases[] = {
      {"as captured", same, Options{}, {"", false}},
      {"within the tolerance", changed(1, [](auto& a) { a[1].first += 140 * kMs; }), Options{}, {"", false}},
      {"later", changed(1, [](auto& a) { a[1].first += 400 * kMs; }), Options{}, {"later 1", true}},
      {"different confirm",
       changed(0, [](auto& a) { a[1].second = CallConfirmFrame(103); }),
       Options{},
       {"different 0", true}},
      {"no refusal", changed(2, [](auto& a) { a.pop_back(); }), Options{}, {"missing 2", true}},
      {"a second acknowledgement",
       changed(1, [](auto& a) { a.emplace_back(20 * kMs, AckFrame(102)); }),
       Options{},
       {"extra 1", true}},
      // The host's own display: listed apart, counted only when strict.
      {"another display",
       changed(0, [](auto& a) { a[2].second = DisplayFrame(101, 5, 101); }),
       Options{},
       {"different own 0", false}},
      {"another display, strict",
       changed(0, [](auto& a) { a[2].second = DisplayFrame(101, 5, 101); }),
       strict,
       {"different own 0", true}},
      {"no display", changed(0, [](auto& a) { a.pop_back(); }), Options{}, {"missing own 0", false}},
  };
  for (const auto& c : cases) {
    const Played played = Drive(plan, c.options, c.host);
    const Verdict got = Judge(played.report);
    EXPECT_EQ(got.results, c.want.results) << c.name;
    EXPECT_EQ(got.differs, c.want.differs) << c.name;
    EXPECT_EQ(played.report.played, 3U) << c.name;
  }
}

TEST(ReplayComparison, NamesTheDeviceTheFrameAndBothAnswers) {
  const Plan plan = MakePlan(ThreeRecalls(), Options{});
  const HostScript same = AsCaptured(plan);
  const Played played = Drive(plan, Options{}, [&](std::size_t step) {
    auto out = same(step);
    if (step == 2) out.back().second = ClearNumberFrame(101, 7);
    return out;
  });
  const std::string text = ReportText(played.report);
  EXPECT_NE(text.find("keypad 1, frame 8 keypad 1 recall [FF 68 02 02 68 65 01 66 16]: different: expected "
                      "keypad 1 clear number: waiting 00"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(", came keypad 1 clear number: waiting 07"), std::string::npos) << text;
  EXPECT_NE(text.find("keypad 1: 2 frames played, 3 answers the same, 1 differ\n"), std::string::npos) << text;
  EXPECT_NE(text.find("keypad 2: 1 frames played, 2 answers the same, 0 differ\n"), std::string::npos) << text;
  EXPECT_NE(text.find("the host differs"), std::string::npos) << text;
  const std::string json = ReportJson(played.report);
  EXPECT_EQ(json.rfind("{\"verdict\":\"differs\",\"played\":3,", 0), 0U) << json;
  EXPECT_NE(json.find("{\"result\":\"different\",\"own\":false,\"frame\":8,\"device\":\"keypad 1\""), std::string::npos)
      << json;
}

TEST(ReplayComparison, TheHostsFramesNowAreTakenForAnswersAsATapWould) {
  // The answers heard have no causes: a resend after a short delivery is an
  // answer, a display after a recall the host's own.
  CaptureBuilder b;
  b.Device(0, std::string("\x00\x11", 2))
      .Host(1, DisplayFrame(101, 5, 123), ZAVO_CAUSE_RESEND)
      .Device(1000, RecallFrame(101))
      .Host(1002, AckFrame(101), ZAVO_CAUSE_ACK)
      .Host(1003, DisplayFrame(101, 5, 124), ZAVO_CAUSE_COMMAND);
  const Plan plan = MakePlan(b.capture, Options{});
  const Played played = Drive(plan, Options{}, [](std::size_t step) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    if (step == 0) out.emplace_back(1 * kMs, DisplayFrame(101, 5, 999));
    if (step == 1) out = {{2 * kMs, AckFrame(101)}, {3 * kMs, DisplayFrame(101, 5, 125)}};
    return out;
  });
  EXPECT_EQ(Judge(played.report).results, "different 0, different own 1");
  EXPECT_TRUE(played.report.differs);
}

}  // namespace
}  // namespace zavo::replay
