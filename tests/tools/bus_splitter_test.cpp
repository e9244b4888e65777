// A listener's view of the bus: bytes as reads return them, cut into
// frames by silence and by length, and each frame's sender guessed.
#include "bus_splitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec.h"
#include "golden_frames.h"
#include "line_text.h"

namespace zavo::cli {
namespace {

using golden::FromPairs;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::int64_t kMs = 1'000'000;

struct Read {
  std::int64_t atMs;
  std::string pairs;  // empty: the line is idle at atMs
};

// Feeds the reads in order and ends with a long silence; returns
// "<first byte ms> <hex>" per piece.
std::vector<std::string> Split(const std::vector<Read>& reads) {
  BusSplitter splitter;
  std::vector<std::string> pieces;
  const auto take = [&](const std::vector<HeardPiece>& heard) {
    for (const HeardPiece& p : heard) pieces.push_back(std::to_string(p.firstByteNs / kMs) + " " + HexPairs(p.bytes));
  };
  std::int64_t last = 0;
  for (const Read& read : reads) {
    take(read.pairs.empty() ? splitter.Idle(read.atMs * kMs) : splitter.Feed(FromPairs(read.pairs), read.atMs * kMs));
    last = read.atMs;
  }
  take(splitter.Idle((last + 1000) * kMs));
  return pieces;
}

TEST(BusSplitter, CutsBackToBackFramesByLength) {
  // The library's answer to a recall: five frames with no gap between them.
  EXPECT_THAT(Split({{0, golden::kAck65 + " " + golden::kAck65 + " " + golden::kConfirmE5}}),
              ElementsAre("0 " + golden::kAck65, "0 " + golden::kAck65, "0 " + golden::kConfirmE5));
}

TEST(BusSplitter, DatesBackToBackFramesByTheLinesSpeed) {
  // Three frames read late in one go: each began when the one before had
  // gone over the line (9 bytes, about 9.4 ms), never after the read.
  EXPECT_THAT(Split({{0, "FF 68"}, {40, "02 02 68 65 01 66 16 " + golden::kAck65 + " " + golden::kConfirmE5}}),
              ElementsAre("0 " + golden::kRecall1, "9 " + golden::kAck65, "18 " + golden::kConfirmE5));
  EXPECT_THAT(Split({{0, "FF 68"}, {12, "02 02 68 65 01 66 16 " + golden::kAck65}}),
              ElementsAre("0 " + golden::kRecall1, "9 " + golden::kAck65));
  EXPECT_THAT(Split({{0, "FF 68"}, {5, "02 02 68 65 01 66 16 " + golden::kAck65}}),
              ElementsAre("0 " + golden::kRecall1, "5 " + golden::kAck65));
}

TEST(BusSplitter, JoinsAFrameSplitAcrossReads) {
  EXPECT_THAT(Split({{0, "FF 68 08 08 68 65"}, {20, "02 00 05 00 01"}, {40, "02 03 72 16"}}),
              ElementsAre("0 " + golden::kDisplay1));
  // Even a head cut after its first byte.
  EXPECT_THAT(Split({{0, "FF"}, {10, "68 02 02 68 65 01 66 16"}}), ElementsAre("0 " + golden::kRecall1));
}

TEST(BusSplitter, SilenceEndsAShortFrame) {
  // A frame cut short by more than 100 ms of silence comes out as it is, and
  // what follows the silence starts afresh.
  EXPECT_THAT(Split({{0, "FF 68 08 08 68 65 02"}, {150, golden::kRecall1}}),
              ElementsAre("0 FF 68 08 08 68 65 02", "150 " + golden::kRecall1));
  EXPECT_THAT(Split({{0, "FF 68 08 08 68 65 02"}, {50, ""}, {120, ""}}), ElementsAre("0 FF 68 08 08 68 65 02"));
}

TEST(BusSplitter, SetsNoiseApartFromTheFrameAfterIt) {
  EXPECT_THAT(Split({{0, "00 13 FF 68 02 02 68 65 01 66 16 7E"}}),
              ElementsAre("0 00 13", "0 " + golden::kRecall1, "0 7E"));
}

TEST(DirectionGuess, TellsAnAnswerFromARecallByWhatCameBefore) {
  struct Heard {
    std::int64_t atMs;
    std::string pairs;
    protocol::Direction direction;
  };
  const auto out = protocol::Direction::kToDevices;
  const auto in = protocol::Direction::kFromDevices;
  const std::vector<Heard> heard = {
      {0, golden::kRecall1, in},  // nothing before it: a keypad
      {150, golden::kAck65, out},   {150, golden::kAck65, out},     {150, golden::kConfirmE5, out},
      {150, golden::kAck01, out},   {150, golden::kConfirm81, out}, {3000, golden::kDisplay1, out},
      {3200, golden::kRecall1, in},                                // after a display the library sends nothing unasked
      {3350, golden::kAck65, out},  {9000, golden::kRecall1, in},  // long after the last frame
      {9100, golden::kCall2, in},   {9250, golden::kAck66, out},    {9300, golden::kEvaluate2, out},
      {9400, golden::kAnswer3, in}, {9450, golden::kLine1, out},  // evaluator 1's prompt reads as a key of device 1 as
                                                                  // well
  };
  DirectionGuess guess;
  std::vector<protocol::Direction> guessed;
  std::vector<protocol::Direction> expected;
  for (const Heard& h : heard) {
    guessed.push_back(guess.Guess(FromPairs(h.pairs), h.atMs * kMs));
    expected.push_back(h.direction);
  }
  EXPECT_THAT(guessed, ElementsAreArray(expected));
}

}  // namespace
}  // namespace zavo::cli
