// The link form while the host's thread is inside one of its own calls:
// what the pauses of that call answer at once, what waits for the call to
// return, and when a keypad's 3.5 s count from. A scripted component hands
// over bursts at set times, from inside the pauses or from the loop, and
// every test states the conversation as a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes.h"
#include "golden_frames.h"
#include "link_form.h"

namespace zavo {
namespace {

using test::FakePlatform;
using Log = std::vector<std::string>;

using golden::kAck01;
using golden::kAck65;
using golden::kAck66;
using golden::kCall2;
using golden::kClear1;
using golden::kConfirm81;
using golden::kConfirmE5;
using golden::kDisplay1;
using golden::kRecall1;
using golden::kRecall2;
using golden::kStatus1;

const std::string kAck02 = "FF 68 02 02 68 02 01 03 16";  // greets new caller 2
const std::string kConfirm82 = "FF 68 03 03 68 82 02 05 89 16";
const std::string kConfirmE6 = "FF 68 03 03 68 E6 02 05 ED 16";  // confirms keypad 2's recall
const std::string kUnknown1 = "FF 68 03 03 68 65 01 77 DE 16";   // key byte 77: no known code
const std::string kEvaluate2 = "FF 68 03 03 68 02 01 0B 0D 16";
const std::string kDisplay2 = "FF 68 08 08 68 66 02 00 05 00 01 02 03 73 16";
const std::string kMessage = "message 11023 1 1";

std::string W(const std::string& hex) {
  return "write " + hex;
}
std::string Wait(int ms) {
  return "wait " + std::to_string(ms);
}
const std::string kBurst = "burst";  // handed over from inside a pause
constexpr std::int64_t Ms(std::int64_t ms) {
  return ms * 1'000'000;
}

// A component that waits in the link form's pauses as a backend does: it
// hands over the next burst once the clock reaches the time it came off the
// line, or lets the pause run out. The log shows every wait and hand-over.
class ScriptedComm final : public TComm {
 public:
  explicit ScriptedComm(FakePlatform& platform) : platform_(platform) {}
  void Open() override {}
  void Close() override { open_ = false; }
  bool Write(const std::uint8_t* data, std::uint16_t length, WriteClass /*writeClass*/, ReplaceKey /*key*/) override {
    const std::string hex = HexPairs(Bytes(reinterpret_cast<const char*>(data), length));
    platform_.log.push_back((open_ ? "write " : "refused ") + hex);
    if (onWrite) onWrite(hex);
    return open_;
  }
  BurstWait AwaitBurst(std::int64_t deadlineNs) override {
    const std::int64_t now = platform_.nowNs;
    if (bursts_.empty() || bursts_.front().first > deadlineNs) {
      if (deadlineNs > now) {
        platform_.log.push_back(Wait(static_cast<int>((deadlineNs - now) / 1'000'000)));
        platform_.Advance((deadlineNs - now) / 1'000'000);
      }
      return BurstWait::kDeadline;
    }
    auto [at, bytes] = std::move(bursts_.front());
    bursts_.erase(bursts_.begin());
    if (at > now) {
      platform_.log.push_back(Wait(static_cast<int>((at - now) / 1'000'000)));
      platform_.Advance((at - now) / 1'000'000);
    }
    platform_.log.push_back(kBurst);
    DeliverBurst(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint16_t>(bytes.size()), at);
    return BurstWait::kDelivered;
  }

  // A burst that ends on the line at atNs.
  void Arrives(std::int64_t atNs, const std::string& hex) { bursts_.emplace_back(atNs, HexTextToBytes(hex)); }
  // The message loop's turn for a burst that ended at endNs, now.
  void LoopDelivers(const std::string& hex, std::int64_t endNs) {
    const Bytes bytes = HexTextToBytes(hex);
    DeliverBurst(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint16_t>(bytes.size()), endNs);
  }

  std::function<void(const std::string& hex)> onWrite;

 private:
  FakePlatform& platform_;
  bool open_ = true;
  std::vector<std::pair<std::int64_t, Bytes>> bursts_;
};

struct Registers {
  std::int32_t callerNo, kind, value3, value4;
  bool operator==(const Registers&) const = default;
};

class BusyHost : public ::testing::Test {
 protected:
  void SetUp() override {
    form = new TForm1(platform, &trace);
    form->OpenCom(3, test::Window(7));
    auto scripted = std::make_unique<ScriptedComm>(platform);
    scripted->OnReceiveData = form->Comm1->OnReceiveData;
    comm = scripted.get();
    form->Comm1 = std::move(scripted);
    platform.onMessage = [this](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t) {
      if (form == nullptr) return;
      reported.push_back(Read());
      if (onMessage) onMessage();
    };
    platform.log.clear();
  }
  void TearDown() override { TForm1::Release(form); }

  Registers Read() const {
    Registers r{-1, -1, -1, -1};
    form->ReturnParan(&r.callerNo, &r.kind, &r.value3, &r.value4);
    return r;
  }
  Log Take() { return std::exchange(platform.log, {}); }

  FakePlatform platform;
  LineTrace trace;  // off unless a test sets a callback
  TForm1* form = nullptr;
  ScriptedComm* comm = nullptr;
  std::vector<Registers> reported;  // the registers as each notification found them
  std::function<void()> onMessage;
};

// A display's four copies with a keypad's frame arriving 5 ms into the
// call: the frame's own answers go between the copies, what needs the
// caller table after the last one, once the call has returned.
TEST_F(BusyHost, WhatAFrameAloneDecidesGoesOutDuringTheCallTheRestAfter) {
  struct Case {
    const char* name;
    std::string frame;
    Log during;  // from the burst's hand-over to the end of the third pause
    Log after;   // once the display's last copy is written
    std::vector<Registers> reported;
    Registers end;
  };
  const Log clearedThrice = {"sleep 3", W(kClear1), "sleep 3", W(kClear1), "sleep 3", W(kClear1)};
  const Case cases[] = {
      {"recall of a new keypad",
       kRecall1,
       {kBurst, W(kAck65), W(kAck65), "sleep 3", W(kConfirmE5), W(kDisplay1), Wait(3), W(kDisplay1), Wait(3),
        W(kDisplay1)},
       {W(kAck01), "sleep 3", W(kConfirm81), kMessage},
       {{1, 13, 0, 0}},
       {1, 13, 0, 0}},
      {"call of a new keypad",
       kCall2,
       {kBurst, W(kAck66), Wait(1), W(kDisplay1), Wait(3), W(kDisplay1), Wait(3), W(kDisplay1)},
       {W(kAck02), "sleep 3", W(kConfirm82), kMessage},
       {{2, 12, 0, 0}},
       {2, 12, 0, 0}},
      {"answered, never reported",
       kStatus1,
       [&] {
         Log l = {kBurst, W(kAck65)};
         l.insert(l.end(), clearedThrice.begin(), clearedThrice.end());
         l.insert(l.end(), {W(kDisplay1), Wait(3), W(kDisplay1), Wait(3), W(kDisplay1)});
         return l;
       }(),
       {},
       {},
       {1, 0, 0, 0}},
      {"an unknown code: cleared at once, reported after",
       kUnknown1,
       [&] {
         Log l = {kBurst, W(kAck65)};
         l.insert(l.end(), clearedThrice.begin(), clearedThrice.end());
         l.insert(l.end(), {W(kDisplay1), Wait(3), W(kDisplay1), Wait(3), W(kDisplay1)});
         return l;
       }(),
       {W(kAck01), "sleep 3", W(kConfirm81), kMessage},
       {{1, 0, 0, 0}},
       {1, 0, 0, 0}},
      {"a short burst: the displays resent once the call has updated the table",
       "FF 68 02",
       {kBurst, Wait(1), W(kDisplay1), Wait(3), W(kDisplay1), Wait(3), W(kDisplay1)},
       {"sleep 3", W(kDisplay1), "sleep 3", W(kDisplay1), "sleep 3", W(kDisplay1)},
       {},
       {0, 0, 0, 0}},
      {"not a frame",
       "00 FF 68 02 02 68 65 01 66 16",
       {kBurst, Wait(1), W(kDisplay1), Wait(3), W(kDisplay1), Wait(3), W(kDisplay1)},
       {},
       {},
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    reported.clear();
    SetUp();
    comm->Arrives(platform.nowNs + Ms(5), c.frame);
    EXPECT_EQ(form->SendToWindows(1, 5, 123, 0), 1);
    Log expected = {Wait(3), W(kDisplay1), Wait(2)};
    expected.insert(expected.end(), c.during.begin(), c.during.end());
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(Take(), expected);
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(Read(), c.end);
  }
}

// The registers and the table stay as they were while the call runs: the
// host reads the event only once it is told of it.
TEST_F(BusyHost, RegistersAndTableChangeOnlyAfterTheCallReturns) {
  comm->Arrives(platform.nowNs + Ms(1), kRecall1);
  form->SendToWindows(1, 5, 123, 0);  // a display entry, then caller 1's accept entry
  Take();
  comm->Arrives(platform.nowNs + Ms(10), kRecall2);
  Registers atPrompt{};
  std::size_t tableAtPrompt = 0;
  comm->onWrite = [&](const std::string& hex) {
    if (hex != kEvaluate2) return;
    atPrompt = Read();
    tableAtPrompt = form->callers.size();
  };
  // The prompt's 50 ms pause takes keypad 2's recall.
  EXPECT_EQ(form->Eva_SendDataPingjia(2), 0);
  EXPECT_EQ(Take(), (Log{Wait(10), kBurst, W(kAck66), W(kAck66), "sleep 3", W(kConfirmE6), Wait(37), W(kEvaluate2),
                         W(kAck02), "sleep 3", W(kConfirm82), kMessage}));
  EXPECT_EQ(atPrompt, (Registers{1, 13, 0, 0}));
  EXPECT_EQ(tableAtPrompt, 2U);
  EXPECT_EQ(reported.back(), (Registers{2, 13, 0, 0}));
  ASSERT_EQ(form->callers.size(), 3U);
  EXPECT_EQ(form->callers[2].id, 2);
}

// Two keypads within one pause: each is answered as it comes, and their
// events reach the host after the call, in the order they came, each with
// its own registers.
TEST_F(BusyHost, DeliveriesOfOnePauseAreFinishedInTheOrderTheyCame) {
  comm->Arrives(platform.nowNs + Ms(5), kRecall1);
  comm->Arrives(platform.nowNs + Ms(20), kCall2);
  EXPECT_EQ(form->Eva_SendDataPingjia(2), 0);
  EXPECT_EQ(Take(), (Log{Wait(5), kBurst, W(kAck65), W(kAck65), "sleep 3", W(kConfirmE5), Wait(12), kBurst, W(kAck66),
                         Wait(30), W(kEvaluate2), W(kAck01), "sleep 3", W(kConfirm81), kMessage, W(kAck02), "sleep 3",
                         W(kConfirm82), kMessage}));
  EXPECT_EQ(reported, (std::vector<Registers>{{1, 13, 0, 0}, {2, 12, 0, 0}}));
}

// A frame taken during a pause is told of once the call has returned, after
// a later frame was traced, and its outcome still names it by its time.
TEST_F(BusyHost, TheOutcomeOfAFrameTakenDuringAPauseComesWhenTheCallReturns) {
  struct Seen {
    std::vector<std::string> lines;
    static void ZAVO_CALLBACK Record(const ZavoTraceRecord* record, void* context) {
      if (record->kind == ZAVO_TRACE_WRITE) return;
      const std::string bytes =
          HexPairs(Bytes(reinterpret_cast<const char*>(record->bytes), static_cast<std::size_t>(record->length)));
      static_cast<Seen*>(context)->lines.push_back(
          (record->kind == ZAVO_TRACE_OUTCOME ? "outcome " + std::to_string(record->cause) + " " : "delivery ") +
          bytes + " at " + std::to_string(record->monotonicNs / 1'000'000));
    }
  } seen;
  trace.Set(&Seen::Record, &seen);
  trace.SetOutcomes(true);
  const std::int64_t start = platform.nowNs / 1'000'000;
  comm->Arrives(platform.nowNs + Ms(5), kRecall1);
  comm->Arrives(platform.nowNs + Ms(20), kCall2);
  form->Eva_SendDataPingjia(2);
  const std::string at5 = " at " + std::to_string(start + 5);
  const std::string at20 = " at " + std::to_string(start + 20);
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"delivery " + kRecall1 + at5, "delivery " + kCall2 + at20,
                                                  "outcome 1 " + kRecall1 + at5, "outcome 1 " + kCall2 + at20}));
  trace.Set(nullptr, nullptr);
}

// Keypad 1 recalls at 1.0 s, while the host's thread is busy until 3.2 s,
// and again some seconds later: whether the second is a repeat depends on
// when both came off the line, not on when the first was handled.
TEST_F(BusyHost, TheRepeatRuleCountsFromWhenEachFrameArrived) {
  struct Case {
    std::int64_t secondEndsMs;
    std::int64_t secondHandledMs;
    bool accepted;
  };
  const Case cases[] = {
      {5000, 5000, true},   // 4 s apart: a new call, though handled 1.8 s after the first
      {4400, 4400, false},  // 3.4 s apart: a repeat
      {4600, 8000, true},   // 3.6 s apart, however late the second is handled
      {4400, 9000, false},  // a repeat stays one, however late
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondEndsMs);
    TearDown();
    reported.clear();
    SetUp();
    const std::int64_t start = platform.nowNs;
    platform.Advance(3200);
    comm->LoopDelivers(kRecall1, start + Ms(1000));
    ASSERT_EQ(reported.size(), 1U);
    ASSERT_EQ(form->callers.size(), 1U);
    // The stamp is the frame's moment on the wall clock too.
    EXPECT_NEAR(form->callers[0].time, platform.wallBaseDays + static_cast<double>(start + Ms(1000)) / 86400e9, 1e-9);
    platform.Advance((start + Ms(c.secondHandledMs) - platform.nowNs) / 1'000'000);
    Take();
    comm->LoopDelivers(kRecall1, start + Ms(c.secondEndsMs));
    const Log known = {W(kAck65), W(kAck65), "sleep 3", W(kConfirmE5), kMessage};
    const Log refused = {W(kAck65),  W(kAck65), "sleep 3",  W(kConfirmE5), "sleep 3",
                         W(kClear1), "sleep 3", W(kClear1), "sleep 3",     W(kClear1)};
    EXPECT_EQ(Take(), c.accepted ? known : refused);
  }
}

// The host closes the link while told of the first of two events a pause
// took: the second is dropped, and nothing touches the form after.
TEST_F(BusyHost, ClosingFromTheNotificationDropsWhatWaits) {
  comm->Arrives(platform.nowNs + Ms(1), kRecall1);
  comm->Arrives(platform.nowNs + Ms(2), kCall2);
  onMessage = [this] {
    TForm1::Release(form);
    form = nullptr;
  };
  form->SendToWindowsCrare(1, 0);
  const Log log = Take();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kMessage);
  EXPECT_EQ(reported, (std::vector<Registers>{{1, 13, 0, 0}}));
  EXPECT_EQ(form, nullptr);
}

// A host that shows a display from inside its handler of an event: that
// call's pause answers a second keypad at once, but its event waits until
// the host has returned from the first, so the registers it read stay.
TEST_F(BusyHost, AHostCallInsideTheNotificationLeavesItsRestForAfter) {
  Registers afterNested{};
  onMessage = [&] {
    onMessage = nullptr;
    comm->Arrives(platform.nowNs + Ms(4), kCall2);
    form->SendToWindows(2, 5, 123, 0);
    afterNested = Read();
  };
  comm->LoopDelivers(kRecall1, platform.nowNs);
  EXPECT_EQ(Take(), (Log{W(kAck65),     W(kAck65), "sleep 3",    W(kConfirmE5), W(kAck01),    "sleep 3",
                         W(kConfirm81), kMessage,  Wait(3),      W(kDisplay2),  Wait(1),      kBurst,
                         W(kAck66),     Wait(2),   W(kDisplay2), Wait(3),       W(kDisplay2), Wait(3),
                         W(kDisplay2),  W(kAck02), "sleep 3",    W(kConfirm82), kMessage}));
  EXPECT_EQ(afterNested, (Registers{1, 13, 0, 0}));
  EXPECT_EQ(reported, (std::vector<Registers>{{1, 13, 0, 0}, {2, 12, 0, 0}}));
}

}  // namespace
}  // namespace zavo
