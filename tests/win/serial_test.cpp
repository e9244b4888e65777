// The library on a real serial line: COM5 and COM10 are pseudo-terminals
// whose far ends appear as COM6 and COM7, where the test plays the caller
// keypads and evaluators (see serial-pairs).
#include <gtest/gtest.h>

#include "win_test_support.h"
#include "zavo.h"

namespace {

using zavo_win_test::Bytes;
using zavo_win_test::CallerEvent;
using zavo_win_test::FarEnd;
using zavo_win_test::Hex;
using zavo_win_test::HostWindow;
using zavo_win_test::Join;
using zavo_win_test::PumpFor;
using zavo_win_test::Repeat;

const Bytes kDisplay = Hex("FF 68 08 08 68 65 02 00 05 00 01 02 03 72 16");  // caller 1: 05 and 0123
const Bytes kRecall = Hex("FF 68 02 02 68 65 01 66 16");                     // from caller 1
const Bytes kAck65 = Hex("FF 68 02 02 68 65 01 66 16");
const Bytes kConfirmE5 = Hex("FF 68 03 03 68 E5 02 05 EC 16");
const Bytes kAck01 = Hex("FF 68 02 02 68 01 01 02 16");
const Bytes kConfirm81 = Hex("FF 68 03 03 68 81 02 05 88 16");
const Bytes kClear65 = Hex("FF 68 08 08 68 65 02 00 00 0A 0A 0A 0A 8F 16");
const Bytes kEvaluate2 = Hex("FF 68 03 03 68 02 01 0B 0D 16");
const Bytes kWelcome2 = Hex("FF 68 03 03 68 02 01 0A 0C 16");
const Bytes kSound65 = Hex("FF 68 02 02 68 65 03 68 16");

double MillisecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

class SerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(host_.handle(), nullptr);
    ASSERT_TRUE(far_.ok()) << "COM6, the far end of COM5, is missing";
    ASSERT_EQ(openCom(5, host_.handle()), 1);
  }
  void TearDown() override { CloseCom(); }

  HostWindow host_;
  FarEnd far_{"COM6"};
};

TEST_F(SerialLine, DisplayIsWrittenFourTimesWithPausesBetween) {
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  const double ms = MillisecondsSince(start);
  EXPECT_GE(ms, 12.0);    // four pauses of 3 ms
  EXPECT_LT(ms, 2000.0);  // and no waiting for the line
  EXPECT_EQ(far_.Collect(60), Repeat(kDisplay, 4));
  EXPECT_TRUE(far_.Drain(300).empty());
}

TEST_F(SerialLine, RecallIsAnsweredReportedOnceAndItsRepeatRefused) {
  far_.Send(kRecall);
  const ULONGLONG sent = GetTickCount64();
  const Bytes answer = Join({kAck65, kAck65, kConfirmE5, kAck01, kConfirm81});
  EXPECT_EQ(far_.Collect(answer.size()), answer);
  ASSERT_EQ(host_.events.size(), 1U);
  EXPECT_EQ(host_.events[0], (CallerEvent{1, 1, 13, 0, 0}));

  // The same keypad two seconds later is answered but refused.
  PumpFor(static_cast<DWORD>(2000 - std::min<ULONGLONG>(2000, GetTickCount64() - sent)));
  far_.Send(kRecall);
  const Bytes refusal = Join({kAck65, kAck65, kConfirmE5, Repeat(kClear65, 3)});
  EXPECT_EQ(far_.Collect(refusal.size()), refusal);
  EXPECT_TRUE(far_.Drain(300).empty());
  EXPECT_EQ(host_.events.size(), 1U);
}

TEST_F(SerialLine, HostMayCloseThePortWhileHandlingTheEvent) {
  host_.closeInHandler = true;
  far_.Send(kRecall);
  far_.Collect(47);
  PumpFor(200);
  ASSERT_EQ(host_.events.size(), 1U);
  std::int32_t values[4] = {7, 7, 7, 7};
  EXPECT_EQ(ReturnParan(&values[0], &values[1], &values[2], &values[3]), 0);
  // The line is free again and a new opening works as the first did.
  host_.closeInHandler = false;
  ASSERT_EQ(openCom(5, host_.handle()), 1);
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  EXPECT_EQ(far_.Collect(60), Repeat(kDisplay, 4));
}

TEST_F(SerialLine, ShortDeliveryResendsTheRememberedDisplay) {
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  EXPECT_EQ(far_.Collect(60), Repeat(kDisplay, 4));
  far_.Send(Hex("01 02 03 04 05"));
  EXPECT_EQ(far_.Collect(45), Repeat(kDisplay, 3));
  EXPECT_TRUE(far_.Drain(300).empty());
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(SerialLine, RatingPromptBlocksTheOtherPromptsForSixSeconds) {
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(Eva_SendDataPingjia(2), 0);
  EXPECT_EQ(far_.Collect(kEvaluate2.size()), kEvaluate2);
  EXPECT_EQ(Eva_SendDataHYGL(2), 1);
  EXPECT_EQ(Eva_SendDataYMX(2), 1);
  EXPECT_TRUE(far_.Drain(200).empty());

  // The timer's expiry arrives through this thread's message loop.
  std::int32_t result = 1;
  while (result != 0 && GetTickCount64() - start < 15000) {
    PumpFor(100);
    result = Eva_SendDataHYGL(2);
  }
  const ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_EQ(result, 0);
  EXPECT_GE(elapsed, 5500U);
  EXPECT_EQ(far_.Collect(kWelcome2.size()), kWelcome2);
}

TEST(SerialPorts, ReopeningMovesTheLinkToComTen) {
  const HostWindow host;
  FarEnd far7("COM7");
  ASSERT_TRUE(far7.ok()) << "COM7, the far end of COM10, is missing";
  FarEnd far6("COM6");
  ASSERT_EQ(openCom(5, host.handle()), 1);
  ASSERT_EQ(openCom(10, host.handle()), 1);
  SendToSund(1);
  EXPECT_EQ(far7.Collect(kSound65.size()), kSound65);
  EXPECT_TRUE(far6.Drain(200).empty());
  CloseCom();
}

}  // namespace
