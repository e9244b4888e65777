// The real shared library on a line that carries 960 bytes a second, as a
// counter's 9600 8N1 line does. Noise on the bus (a keypad rebooting on a
// weak supply, a badly terminated line) sends single stray bytes; each is a
// short delivery, which the library answers by resending the displays it
// remembers. The keypads must still hear their acknowledgement while the
// keypad waits for it, the host's thread must stay its own, and a line
// that stops taking bytes must not leave minutes of frames behind it.
//
// Whether a keypad was answered is read from the far end's arrival times,
// which are the line's own, so a busy machine does not change the verdict.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <zavo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "golden_frames.h"
#include "line_far_end.h"

namespace {

using Clock = zavo::testing::LineFarEnd::Clock;
using namespace std::chrono_literals;

constexpr auto kNoiseEvery = 110ms;
constexpr auto kRecallEvery = 3s;
// A keypad gives up on its acknowledgement after about half a second.
constexpr auto kAckWithin = 500ms;
// The host's window must keep answering its user.
constexpr auto kDispatchAtMost = 100ms;
// Silence around a recall, longer than the 100 ms that ends a delivery, so
// the recall and the noise are deliveries of their own.
constexpr auto kQuietAroundRecall = 150ms;
// After the last recall: time for its answer and its report.
constexpr auto kGrace = 1500ms;

long long Ms(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

struct Recall {
  std::int32_t keypad = 0;
  Clock::time_point lastByte;
};

// What the keypads do: a noise byte every 110 ms until noiseUntil and, at
// each of recallsAt, a recall from keypad 1 or 2 in turn (each keypad every
// 6 s, beyond the 3.5 s in which a repeat is refused).
struct Script {
  Clock::duration length{};
  Clock::duration noiseUntil{};
  std::vector<Clock::duration> recallsAt;
};

std::vector<Clock::duration> Every(Clock::duration step, Clock::duration from, Clock::duration before) {
  std::vector<Clock::duration> at;
  for (Clock::duration t = from; t < before; t += step) at.push_back(t);
  return at;
}

// How the keypads were answered: for each recall, the first acknowledgement
// to its keypad that arrived after the recall's last byte.
struct AckFigures {
  std::size_t recalls = 0;
  std::size_t acked = 0;    // within kAckWithin
  std::size_t never = 0;    // no acknowledgement at all
  Clock::duration worst{};  // of those that came
  std::string delays;       // each recall's, in ms, for the failure message
};

AckFigures Acks(const std::vector<Recall>& recalls, const std::vector<zavo::testing::LineFarEnd::Heard>& heard) {
  AckFigures figures;
  for (const Recall& recall : recalls) {
    const std::string& ack = recall.keypad == 1 ? zavo::golden::kAck65 : zavo::golden::kAck66;
    const auto found = std::find_if(heard.begin(), heard.end(),
                                    [&](const auto& h) { return h.at >= recall.lastByte && h.frame == ack; });
    ++figures.recalls;
    if (!figures.delays.empty()) figures.delays += ", ";
    if (found == heard.end()) {
      ++figures.never;
      figures.delays += "never";
      continue;
    }
    const Clock::duration delay = found->at - recall.lastByte;
    figures.worst = std::max(figures.worst, delay);
    if (delay <= kAckWithin) ++figures.acked;
    figures.delays += std::to_string(Ms(delay));
  }
  return figures;
}

class LineRate : public ::testing::Test {
 protected:
  void SetUp() override {
    line_ = std::make_unique<zavo::testing::LineFarEnd>();
    ASSERT_TRUE(line_->ok()) << line_->error();
    ASSERT_EQ(setenv("ZAVO_COM3", line_->path().c_str(), 1), 0);
    window_ = ZavoCreateWindow(&LineRate::WindowProc, this);
    ASSERT_GT(window_, 0);
    ASSERT_EQ(openCom(3, window_), 1);
    ZavoSetTrace(&LineRate::Trace, this);
  }

  void TearDown() override {
    StopKeypads();
    ZavoSetTrace(nullptr, nullptr);
    line_->Resume();
    CloseCom();
    ZavoDestroyWindow(window_);
    unsetenv("ZAVO_COM3");
  }

  static std::int32_t WindowProc(ZavoWindow, std::uint32_t message, std::int32_t, std::int32_t, void* context) {
    auto* self = static_cast<LineRate*>(context);
    if (message != ZAVO_WM_CALLER_EVENT) return 0;
    std::int32_t callerNo = 0;
    std::int32_t kind = 0;
    ReturnParan(&callerNo, &kind, nullptr, nullptr);
    if (kind == ZAVO_KIND_RECALL && (callerNo == 1 || callerNo == 2)) ++self->reported_[callerNo];
    return 0;
  }

  // Runs on the host's thread, inside the library.
  static void Trace(const ZavoTraceRecord* record, void* context) {
    auto* self = static_cast<LineRate*>(context);
    if (record->kind != ZAVO_TRACE_WRITE) return;
    ++self->writes_;
    if (record->accepted != 0) return;
    ++self->refused_;
    self->refusedBytes_ += record->length;
    if (record->cause == ZAVO_CAUSE_ACK) ++self->refusedAcks_;
  }

  void StartKeypads(const Script& script) {
    start_ = Clock::now();
    keypads_ = std::thread([this, script] { PlayKeypads(script); });
  }
  void StopKeypads() {
    stopKeypads_ = true;
    if (keypads_.joinable()) keypads_.join();
  }

  void PlayKeypads(const Script& script) {
    const std::string recall1 = zavo::golden::FromPairs(zavo::golden::kRecall1);
    const std::string recall2 = zavo::golden::FromPairs(zavo::golden::kRecall2);
    Clock::time_point tick = start_;
    Clock::time_point lastSent = start_ - 1s;
    std::size_t next = 0;
    while (!stopKeypads_) {
      std::this_thread::sleep_until(tick);
      if (tick >= start_ + script.length) return;
      if (next < script.recallsAt.size() && start_ + script.recallsAt[next] <= tick) {
        std::this_thread::sleep_until(std::max(tick, lastSent + kQuietAroundRecall));
        const std::int32_t keypad = next % 2 == 0 ? 1 : 2;
        lastSent = line_->Send(keypad == 1 ? recall1 : recall2);
        {
          std::lock_guard lock(mutex_);
          recalls_.push_back(Recall{keypad, lastSent});
        }
        ++next;
        tick = lastSent + kQuietAroundRecall;
        continue;
      }
      if (tick < start_ + script.noiseUntil) lastSent = line_->Send(std::string(1, '\x00'));
      tick += kNoiseEvery;
    }
  }

  std::vector<Recall> Recalls() {
    std::lock_guard lock(mutex_);
    return recalls_;
  }

  // The host's loop, as a window toolkit runs it, timing every dispatch;
  // each() runs between dispatches, as the host's own work.
  void RunHost(Clock::time_point until, const std::function<void()>& each = {}) {
    while (Clock::now() < until) {
      if (each) each();
      pollfd fd{ZavoLoopFd(), POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      const auto begin = Clock::now();
      ZavoDispatch(0);
      longestDispatch_ = std::max(longestDispatch_, Clock::now() - begin);
    }
  }

  void SendDisplays(std::int32_t count, std::int32_t value) {
    for (std::int32_t caller = 1; caller <= count; ++caller) SendToWindows(caller, value, caller, 0);
  }

  std::size_t Reported(const std::vector<Recall>& recalls, std::int32_t keypad) const {
    return static_cast<std::size_t>(
        std::count_if(recalls.begin(), recalls.end(), [&](const Recall& r) { return r.keypad == keypad; }));
  }

  void CheckEveryRecall(const char* what, bool checkDispatch) {
    const std::vector<Recall> recalls = Recalls();
    const AckFigures acks = Acks(recalls, line_->Frames());
    std::printf(
        "%s: %zu of %zu recalls acked within %lld ms, %zu never, worst %lld ms; reported %d+%d of %zu; "
        "longest dispatch %lld ms; %lld of %lld writes refused (%lld bytes, %lld acks)\n",
        what, acks.acked, acks.recalls, Ms(kAckWithin), acks.never, Ms(acks.worst), reported_[1], reported_[2],
        recalls.size(), Ms(longestDispatch_), refused_, writes_, refusedBytes_, refusedAcks_);
    ASSERT_GE(recalls.size(), 4U) << "the keypads did not get to recall";
    EXPECT_EQ(acks.acked, acks.recalls) << "ack delays after each recall, ms: " << acks.delays;
    EXPECT_EQ(static_cast<std::size_t>(reported_[1]), Reported(recalls, 1)) << "keypad 1's recalls reported";
    EXPECT_EQ(static_cast<std::size_t>(reported_[2]), Reported(recalls, 2)) << "keypad 2's recalls reported";
    if (checkDispatch) {
      EXPECT_LE(longestDispatch_, kDispatchAtMost)
          << "one ZavoDispatch held the host's thread " << Ms(longestDispatch_) << " ms";
    }
  }

  std::unique_ptr<zavo::testing::LineFarEnd> line_;
  ZavoWindow window_ = 0;
  std::thread keypads_;
  std::atomic<bool> stopKeypads_{false};
  Clock::time_point start_{};
  std::mutex mutex_;
  std::vector<Recall> recalls_;
  int reported_[3] = {0, 0, 0};
  Clock::duration longestDispatch_{};
  long long writes_ = 0;
  long long refused_ = 0;
  long long refusedBytes_ = 0;
  long long refusedAcks_ = 0;
};

TEST_F(LineRate, KeypadsAreAnsweredThroughNoiseWithADisplayForEveryAddress) {
  // Callers 1 to 256 cover every device address byte once.
  SendDisplays(256, 1);
  constexpr auto kFor = 40s;
  StartKeypads(Script{kFor, kFor, Every(kRecallEvery, kRecallEvery, kFor)});
  RunHost(start_ + kFor + kGrace);
  StopKeypads();
  CheckEveryRecall("256 displays, noise every 110 ms", true);
}

TEST_F(LineRate, KeypadsAreAnsweredWhileTheHostSendsRoundsOfDisplays) {
  constexpr auto kFor = 16s;
  constexpr auto kRoundEvery = 2s;
  StartKeypads(Script{kFor, kFor, Every(kRecallEvery, kRecallEvery, kFor)});
  Clock::time_point nextRound = start_;
  std::int32_t round = 0;
  RunHost(start_ + kFor + kGrace, [&] {
    if (Clock::now() < nextRound || Clock::now() >= start_ + kFor) return;
    SendDisplays(20, ++round);
    nextRound += kRoundEvery;
  });
  StopKeypads();
  CheckEveryRecall("rounds of 20 displays every 2 s, noise every 110 ms", false);
}

TEST_F(LineRate, AStalledLineLeavesNoLongBacklogAndAnswersAgainOnceItMoves) {
  // The host keeps sending rounds of 20 displays every second (1.25 s of
  // line each) and the noise goes on while the line takes nothing for 8 s.
  // Each round takes the waiting one's place, so one round waits, not the
  // 10 s of line that eight rounds would make.
  constexpr auto kStallFrom = 2s;
  constexpr auto kResumeAt = 10s;
  constexpr auto kFor = 15s;
  // A line that moves again sends what waited; a few seconds of it, not
  // the minutes a queue sized in bytes holds.
  constexpr auto kBacklogAtMost = 10s;
  constexpr auto kQuiet = 200ms;
  // Two recalls while the line is held, two once it moves.
  StartKeypads(Script{kFor, kResumeAt, {4s, 7s, 11s, 14s}});
  bool stopped = false;
  bool resumed = false;
  Clock::time_point nextRound = start_;
  std::int32_t round = 0;
  long long refusedBefore = 0;
  long long refusedDuring = 0;
  RunHost(start_ + kFor + kGrace, [&] {
    const auto now = Clock::now();
    if (!stopped && now >= start_ + kStallFrom) {
      stopped = true;
      refusedBefore = refused_;
      line_->Stop();
    }
    if (!resumed && now >= start_ + kResumeAt) {
      resumed = true;
      refusedDuring = refused_ - refusedBefore;
      line_->Resume();
    }
    if (now >= nextRound && now < start_ + kResumeAt) {
      SendDisplays(20, ++round);
      nextRound += 1s;
    }
  });
  StopKeypads();
  const Clock::time_point resumedAt = start_ + kResumeAt;

  // The backlog has gone when the line first falls quiet after it moved.
  // The far end reads at the line's pace, so a quiet spell it sees is one
  // on the line.
  const auto firstQuiet = [&]() -> std::optional<Clock::time_point> {
    Clock::time_point previous = resumedAt;
    for (const auto& h : line_->Frames()) {
      if (h.at < resumedAt) continue;
      if (h.at - previous >= kQuiet) return previous;
      previous = h.at;
    }
    if (Clock::now() - previous >= kQuiet) return previous;
    return std::nullopt;
  };
  const auto giveUp = resumedAt + kBacklogAtMost + 2s;
  std::optional<Clock::time_point> quietFrom = firstQuiet();
  while (!quietFrom && Clock::now() < giveUp) {
    RunHost(Clock::now() + 100ms);
    quietFrom = firstQuiet();
  }

  std::vector<Recall> held;
  std::vector<Recall> after;
  for (const Recall& recall : Recalls()) (recall.lastByte < resumedAt ? held : after).push_back(recall);
  const AckFigures heldAcks = Acks(held, line_->Frames());
  const AckFigures acks = Acks(after, line_->Frames());
  const std::string backlog =
      quietFrom ? std::to_string(Ms(*quietFrom - resumedAt)) : "over " + std::to_string(Ms(giveUp - resumedAt));
  std::printf(
      "stalled line: %lld writes refused while held (%lld bytes, %lld acks refused in all); backlog after "
      "moving %s ms; acks of the recalls while held: %s ms; after moving: %zu of %zu within %lld ms (%s ms)\n",
      refusedDuring, refusedBytes_, refusedAcks_, backlog.c_str(), heldAcks.delays.c_str(), acks.acked, acks.recalls,
      Ms(kAckWithin), acks.delays.c_str());

  EXPECT_EQ(refusedDuring, 0) << "a round was refused behind older numbers for the same keypads";
  ASSERT_TRUE(quietFrom) << "the line was still busy with the backlog " << Ms(giveUp - resumedAt)
                         << " ms after it moved";
  EXPECT_LE(*quietFrom - resumedAt, kBacklogAtMost);
  ASSERT_EQ(after.size(), 2U);
  EXPECT_EQ(acks.acked, acks.recalls) << "ack delays of the recalls after the line moved, ms: " << acks.delays;
}

// The Display frame a keypad shows, as the far end hears it.
std::string DisplayPairs(std::int32_t callerNo, std::int32_t twoDigit, std::int32_t fourDigit) {
  const int address = (callerNo + 100) & 0xFF;
  const int data[] = {address,
                      0x02,
                      twoDigit / 10 % 10,
                      twoDigit % 10,
                      fourDigit / 1000 % 10,
                      fourDigit / 100 % 10,
                      fourDigit / 10 % 10,
                      fourDigit % 10};
  int sum = 0;
  std::string pairs = "FF 68 08 08 68";
  char pair[4];
  for (const int b : data) {
    sum += b;
    std::snprintf(pair, sizeof pair, " %02X", b);
    pairs += pair;
  }
  std::snprintf(pair, sizeof pair, " %02X", sum % 255);
  return pairs + pair + " 16";
}

// A host at opening time shows every keypad its display at once, 6 s of
// line, twice what the writer's queue holds, and corrects ten of them
// straight after. No keypad stays blank, each corrected one ends on the
// correction, and a keypad that calls while the line is still busy with
// the displays is answered in time and reported.
TEST_F(LineRate, EveryKeypadShownAtOnceGetsItsNewestDisplay) {
  constexpr std::int32_t kKeypads = 100;
  constexpr auto kRecallAt = 2s;
  // Every display once, four copies of each and the corrections: some
  // 6.9 s of line; the rest is slack for a loaded machine.
  constexpr auto kAllShownWithin = 12s;
  const auto corrected = [](std::int32_t caller) { return caller % 10 == 5; };
  const auto begin = Clock::now();
  SendDisplays(kKeypads, 1);
  for (std::int32_t caller = 1; caller <= kKeypads; ++caller) {
    if (corrected(caller)) SendToWindows(caller, 2, 9000 + caller, 0);
  }
  const auto hostDone = Clock::now();
  ASSERT_LT(hostDone, begin + kRecallAt) << "the host's own calls took longer than the test allows for";
  StartKeypads(Script{kRecallAt + 1s, 0s, {kRecallAt - (hostDone - begin)}});

  std::map<std::int32_t, std::string> expected;
  for (std::int32_t caller = 1; caller <= kKeypads; ++caller) {
    expected[caller] = corrected(caller) ? DisplayPairs(caller, 2, 9000 + caller) : DisplayPairs(caller, 1, caller);
  }
  // What each keypad shows: the last Display heard for its address.
  const auto shown = [&] {
    std::map<std::int32_t, std::string> last;
    for (const auto& h : line_->Frames()) {
      if (h.frame.rfind("FF 68 08 08 68 ", 0) != 0 || h.frame.size() < 20 || h.frame.substr(18, 2) != "02") continue;
      const int address = std::stoi(h.frame.substr(15, 2), nullptr, 16);
      const int caller = address - 100;
      if (caller < 1 || caller > kKeypads) continue;
      last[caller] = h.frame;
    }
    return last;
  };
  const auto allShown = [&] {
    auto last = shown();
    for (std::int32_t caller = 1; caller <= kKeypads; ++caller) {
      if (last[caller] != expected[caller]) return false;
    }
    return true;
  };
  while (!allShown() && Clock::now() < begin + kAllShownWithin) RunHost(Clock::now() + 200ms);
  RunHost(std::max(Clock::now(), start_ + kRecallAt + 1s));
  StopKeypads();

  auto last = shown();
  std::string blank;
  std::string stale;
  for (std::int32_t caller = 1; caller <= kKeypads; ++caller) {
    if (last[caller].empty()) {
      blank += " " + std::to_string(caller);
    } else if (last[caller] != expected[caller]) {
      stale += " " + std::to_string(caller);
    }
  }
  const AckFigures acks = Acks(Recalls(), line_->Frames());
  std::printf("100 displays at once and 10 corrections: %lld of %lld writes refused; recall acked after %s ms\n",
              refused_, writes_, acks.delays.c_str());
  EXPECT_EQ(blank, "") << "keypads that never got their display";
  EXPECT_EQ(stale, "") << "keypads that show an older display";
  ASSERT_EQ(acks.recalls, 1U);
  EXPECT_EQ(acks.acked, 1U) << "ack delay of the recall during the displays, ms: " << acks.delays;
  EXPECT_EQ(reported_[1], 1) << "the recall during the displays was reported";
}

}  // namespace
