// The serial bookkeeping both backends share, driven with a scripted clock:
// the writer's queue and its bound, where bursts end, which posted bursts
// reach the handler, the line's echo, the close-drain budget and the
// timer's enable rule.
#include "serial_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zavo {
namespace {

constexpr std::int64_t kMs = 1'000'000;

std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t value = 0x55) {
  return std::vector<std::uint8_t>(n, value);
}

TEST(WriteQueue, RefusesUntilOpenedAndKeepsOrder) {
  WriteQueue queue;
  const auto a = Filled(3, 1);
  const auto b = Filled(5, 2);
  EXPECT_FALSE(queue.Push(a.data(), a.size())) << "a closed port refuses";
  queue.Reopen();
  EXPECT_FALSE(queue.Push(a.data(), 0));
  EXPECT_FALSE(queue.Push(nullptr, 3));
  ASSERT_TRUE(queue.Push(a.data(), a.size()));
  ASSERT_TRUE(queue.Push(b.data(), b.size()));
  EXPECT_EQ(queue.Bytes(), 8U);

  WriteQueue::Block block;
  ASSERT_TRUE(queue.TakeNext(block));
  EXPECT_EQ(block, a);
  EXPECT_FALSE(queue.TakeNext(block)) << "one block at a time";
  EXPECT_EQ(queue.Bytes(), 8U) << "the block being written still counts";
  queue.Finished(true);
  ASSERT_TRUE(queue.TakeNext(block));
  EXPECT_EQ(block, b);
  queue.Finished(true);
  EXPECT_EQ(queue.Bytes(), 0U);
  EXPECT_FALSE(queue.TakeNext(block));
}

// The bound is line time at 9600 baud: 3 s hold 2880 bytes. A reply waits
// only behind the block being written and other replies, so a queue full of
// displays still takes the answer to a keypad.
TEST(WriteQueue, BoundIsLineTimeAndRepliesWaitOnlyBehindReplies) {
  constexpr std::size_t kBound = 2880;
  static_assert(LineNs(kBound) <= kWriteQueueMaxLineNs && LineNs(kBound + 1) > kWriteQueueMaxLineNs);
  const auto one = Filled(1);
  const auto reply = WriteClass::kReply;
  struct Case {
    const char* name;
    std::size_t ordinaryFirst;  // ordinary bytes queued before
    std::size_t replyFirst;     // reply bytes queued before
    bool take;                  // the writer took the first block
    WriteClass cls;
    std::size_t length;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"exactly the bound", kBound - 1, 0, false, WriteClass::kOrdinary, 1, true},
      {"past the bound", kBound, 0, false, WriteClass::kOrdinary, 1, false},
      {"one block longer than the bound", 0, 0, false, WriteClass::kOrdinary, kBound + 1, false},
      {"a reply passes a full queue of displays", kBound, 0, false, reply, 1, true},
      {"a reply behind a bound of replies", 0, kBound, false, reply, 1, false},
      {"the block being written counts for replies too", kBound, 0, true, reply, 1, false},
  };
  for (const Case& c : cases) {
    WriteQueue queue;
    queue.Reopen();
    if (c.ordinaryFirst > 0) {
      const auto first = Filled(c.ordinaryFirst);
      ASSERT_TRUE(queue.Push(first.data(), first.size())) << c.name;
    }
    if (c.replyFirst > 0) {
      const auto first = Filled(c.replyFirst);
      ASSERT_TRUE(queue.Push(first.data(), first.size(), reply)) << c.name;
    }
    WriteQueue::Block block;
    if (c.take) {
      ASSERT_TRUE(queue.TakeNext(block)) << c.name;
    }
    const auto bytes = Filled(c.length);
    EXPECT_EQ(queue.Push(bytes.data(), bytes.size(), c.cls), c.accepted) << c.name;
  }

  // Taken but not yet written still counts; finished, it no longer does.
  WriteQueue queue;
  queue.Reopen();
  const auto full = Filled(kBound);
  ASSERT_TRUE(queue.Push(full.data(), full.size()));
  WriteQueue::Block block;
  ASSERT_TRUE(queue.TakeNext(block));
  EXPECT_FALSE(queue.Push(one.data(), 1));
  queue.Finished(true);
  EXPECT_TRUE(queue.Push(one.data(), 1));
}

// Replies overtake ordinary blocks still waiting, never the one being
// written; each class keeps its own order.
TEST(WriteQueue, RepliesGoFirstAndEachClassKeepsItsOrder) {
  WriteQueue queue;
  queue.Reopen();
  const auto push = [&](std::uint8_t tag, WriteClass cls) {
    const auto bytes = Filled(2, tag);
    ASSERT_TRUE(queue.Push(bytes.data(), bytes.size(), cls));
  };
  push(1, WriteClass::kOrdinary);
  WriteQueue::Block block;
  ASSERT_TRUE(queue.TakeNext(block));  // display 1 is on its way
  push(2, WriteClass::kOrdinary);
  push(3, WriteClass::kOrdinary);
  push(10, WriteClass::kReply);
  push(11, WriteClass::kReply);
  std::vector<std::uint8_t> order{block.front()};
  queue.Finished(true);
  push(12, WriteClass::kReply);
  while (queue.TakeNext(block)) {
    order.push_back(block.front());
    queue.Finished(true);
  }
  EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 10, 11, 12, 2, 3}));
  EXPECT_EQ(queue.Bytes(), 0U);
}

// A block with a replace key takes the place of the waiting block of its
// class with the same key: a correction for a keypad goes out where the
// number it corrects would have, and only once. A block the writer already
// took is never touched; other keys and classes keep their own places.
TEST(WriteQueue, AKeyedBlockTakesTheWaitingOnesPlace) {
  constexpr ReplaceKey kA = 1;
  constexpr ReplaceKey kB = 2;
  struct Push {
    std::uint8_t tag;
    std::size_t length;
    ReplaceKey key;
    WriteClass cls;
  };
  const auto ord = WriteClass::kOrdinary;
  const auto reply = WriteClass::kReply;
  struct Case {
    const char* name;
    std::vector<Push> pushes;  // the first is taken by the writer before the others
    std::vector<std::uint8_t> order;
    std::size_t bytes;  // queued before the writer took anything more
  };
  const std::vector<Case> cases = {
      {"the newer data in the older's place",
       {{1, 2, 0, ord}, {2, 2, kA, ord}, {3, 2, kB, ord}, {4, 2, kA, ord}},
       {1, 4, 3},
       6},
      {"a taken block is left alone", {{1, 2, kA, ord}, {2, 2, kA, ord}}, {1, 2}, 4},
      {"no key never replaces", {{1, 2, 0, ord}, {2, 2, 0, ord}, {3, 2, 0, ord}}, {1, 2, 3}, 6},
      {"a reply does not replace an ordinary block",
       {{1, 2, 0, ord}, {2, 2, kA, ord}, {3, 2, kA, reply}},
       {1, 3, 2},
       6},
      {"the length may change", {{1, 2, 0, ord}, {2, 2, kA, ord}, {3, 5, kA, ord}}, {1, 3}, 7},
  };
  for (const Case& c : cases) {
    WriteQueue queue;
    queue.Reopen();
    WriteQueue::Block block;
    for (std::size_t i = 0; i < c.pushes.size(); ++i) {
      const Push& p = c.pushes[i];
      const auto bytes = Filled(p.length, p.tag);
      ASSERT_TRUE(queue.Push(bytes.data(), bytes.size(), p.cls, p.key)) << c.name;
      if (i == 0) {
        ASSERT_TRUE(queue.TakeNext(block)) << c.name;
      }
    }
    EXPECT_EQ(queue.Bytes(), c.bytes) << c.name;
    std::vector<std::uint8_t> order{block.front()};
    queue.Finished(true);
    while (queue.TakeNext(block)) {
      order.push_back(block.front());
      queue.Finished(true);
    }
    EXPECT_EQ(order, c.order) << c.name;
    EXPECT_EQ(queue.Bytes(), 0U) << c.name;
  }
}

// A queue filled to its bound still takes the newer data of a block that
// waits in it, as long as its own length does not grow past the bound.
TEST(WriteQueue, AReplacementCountsOnlyItsOwnLengthAgainstTheBound) {
  constexpr std::size_t kBound = 2880;
  WriteQueue queue;
  queue.Reopen();
  const auto display = Filled(15, 1);
  const auto rest = Filled(kBound - 15);
  ASSERT_TRUE(queue.Push(display.data(), display.size(), WriteClass::kOrdinary, 7));
  ASSERT_TRUE(queue.Push(rest.data(), rest.size()));
  const auto newer = Filled(15, 2);
  EXPECT_FALSE(queue.Push(newer.data(), newer.size())) << "without its key the queue is full";
  EXPECT_TRUE(queue.Push(newer.data(), newer.size(), WriteClass::kOrdinary, 7));
  const auto longer = Filled(16, 3);
  EXPECT_FALSE(queue.Push(longer.data(), longer.size(), WriteClass::kOrdinary, 7));
  WriteQueue::Block block;
  ASSERT_TRUE(queue.TakeNext(block));
  EXPECT_EQ(block, newer);
}

// A lost line drops what waits; the owner is handed those blocks, in the
// order they would have gone out, but not the one the writer had taken.
TEST(WriteQueue, DroppedBlocksAreHandedBackInLineOrder) {
  for (const bool failedWrite : {false, true}) {
    WriteQueue queue;
    queue.Reopen();
    const auto push = [&](std::uint8_t tag, WriteClass cls) {
      const auto bytes = Filled(2, tag);
      ASSERT_TRUE(queue.Push(bytes.data(), bytes.size(), cls));
    };
    push(1, WriteClass::kOrdinary);
    WriteQueue::Block block;
    ASSERT_TRUE(queue.TakeNext(block));
    push(2, WriteClass::kOrdinary);
    push(3, WriteClass::kReply);
    push(4, WriteClass::kOrdinary);
    std::vector<WriteQueue::Block> dropped;
    if (failedWrite) {
      queue.Finished(false, &dropped);
    } else {
      queue.Discard(&dropped);
    }
    queue.Discard(&dropped);  // a second look finds nothing more
    EXPECT_EQ(dropped, (std::vector<WriteQueue::Block>{Filled(2, 3), Filled(2, 2), Filled(2, 4)})) << failedWrite;
    EXPECT_FALSE(queue.Push(block.data(), block.size())) << "refused until reopened";
  }
}

// The writer hands the device its next block only as the line is about to
// be free: what it handed before counts at 9600 baud, or what the device
// says it holds where that is longer.
TEST(LinePacer, HandsOverAsTheLineIsAboutToBeFree) {
  const std::int64_t frameNs = LineNs(15);  // one Display, 15.6 ms
  struct Case {
    const char* name;
    std::int64_t atNs;
    std::size_t deviceBytes;
    std::int64_t waitNs;
  };
  const std::vector<Case> cases = {
      {"at once after the hand-off", 0, 0, frameNs - kHandOffLeadNs},
      {"half way", frameNs / 2, 0, frameNs - frameNs / 2 - kHandOffLeadNs},
      {"within the lead", frameNs - kHandOffLeadNs, 0, 0},
      {"long after", 10 * frameNs, 0, 0},
      {"a device that holds more than counted", frameNs, 100, LineNs(100) - kHandOffLeadNs},
  };
  for (const Case& c : cases) {
    LinePacer pacer;
    EXPECT_EQ(pacer.NsUntilHandOff(0), 0) << "an idle line takes the first block at once";
    pacer.HandedOff(15, 0);
    EXPECT_EQ(pacer.NsUntilHandOff(c.atNs, c.deviceBytes), c.waitNs) << c.name;
  }

  // Blocks handed over back to back queue up on the counted line; an idle
  // stretch does not count as credit for later.
  LinePacer pacer;
  pacer.HandedOff(15, 0);
  pacer.HandedOff(15, 0);
  EXPECT_EQ(pacer.NsUntilHandOff(0), 2 * frameNs - kHandOffLeadNs);
  pacer.HandedOff(15, 100 * frameNs);
  EXPECT_EQ(pacer.NsUntilHandOff(100 * frameNs), frameNs - kHandOffLeadNs);
  pacer.Reset();
  EXPECT_EQ(pacer.NsUntilHandOff(100 * frameNs), 0);
}

TEST(WriteQueue, FailedBlockRefusesUntilReopenedAndCloseDrainKeepsWhatWaits) {
  WriteQueue queue;
  queue.Reopen();
  const auto a = Filled(4);
  ASSERT_TRUE(queue.Push(a.data(), a.size()));
  ASSERT_TRUE(queue.Push(a.data(), a.size()));
  WriteQueue::Block block;
  ASSERT_TRUE(queue.TakeNext(block));
  queue.Finished(false);
  EXPECT_EQ(queue.Bytes(), 0U) << "what waited behind a failed block is dropped";
  EXPECT_FALSE(queue.Push(a.data(), a.size()));
  queue.Reopen();
  ASSERT_TRUE(queue.Push(a.data(), a.size()));

  queue.StopAccepting();  // a close that drains
  EXPECT_FALSE(queue.Push(a.data(), a.size()));
  EXPECT_TRUE(queue.TakeNext(block));
  queue.Finished(true);
}

// One step of the line: bytes arriving at a time, or the clock looked at.
struct LineStep {
  std::int64_t atNs;
  std::size_t bytes;  // 0: only the timer looks
  std::vector<std::size_t> ended;
};

TEST(BurstGatherer, SilenceLongerThan100MsOrFullSizeEndsABurst) {
  const struct {
    const char* what;
    std::vector<LineStep> steps;
  } cases[] = {
      {"exactly 100 ms of silence does not end it",
       {{0, 3, {}}, {100 * kMs, 0, {}}, {100 * kMs, 2, {}}, {200 * kMs + 1, 0, {5}}}},
      {"a byte after the silence starts a new burst",
       {{0, 4, {}}, {100 * kMs + 1, 2, {4}}, {150 * kMs, 0, {}}, {201 * kMs, 0, {2}}}},
      {"2048 bytes end it at once, the rest begins the next",
       {{0, 2000, {}}, {1 * kMs, 3000, {2048, 2048}}, {2 * kMs, 1100, {}}, {103 * kMs, 0, {2004}}}},
      {"a chunk of exactly 2048", {{0, 2048, {2048}}, {500 * kMs, 0, {}}}},
  };
  for (const auto& c : cases) {
    BurstGatherer gatherer;
    for (const auto& step : c.steps) {
      std::vector<BurstGatherer::Burst> finished;
      if (step.bytes > 0) {
        const auto bytes = Filled(step.bytes);
        gatherer.Feed(bytes.data(), bytes.size(), step.atNs, finished);
      } else {
        gatherer.Expire(step.atNs, finished);
      }
      std::vector<std::size_t> sizes;
      for (const auto& burst : finished) sizes.push_back(burst.size());
      EXPECT_EQ(sizes, step.ended) << c.what << " at " << step.atNs;
    }
  }
}

TEST(BurstGatherer, SaysHowLongToWaitAndDropsAHalfGatheredBurst) {
  BurstGatherer gatherer;
  EXPECT_LT(gatherer.NsUntilEnd(0), 0) << "nothing gathered: wait for bytes";
  std::vector<BurstGatherer::Burst> finished;
  const auto bytes = Filled(3);
  gatherer.Feed(bytes.data(), bytes.size(), 10 * kMs, finished);
  EXPECT_EQ(gatherer.NsUntilEnd(10 * kMs), 100 * kMs + 1);
  EXPECT_EQ(gatherer.NsUntilEnd(60 * kMs), 50 * kMs + 1);
  EXPECT_EQ(gatherer.NsUntilEnd(300 * kMs), 0);
  gatherer.Drop();
  EXPECT_FALSE(gatherer.Expire(300 * kMs, finished));
  EXPECT_TRUE(finished.empty());
}

// The echo of a block is told from the devices' bytes by order alone: the
// table writes what the writer armed and what the reader got, and the
// pieces that come out as "e:" (echo) or "d@ms:" (data, with its arrival).
namespace echo {

std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Text(const std::vector<EchoFilter::Piece>& pieces) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const auto& piece : pieces) {
    if (!text.empty()) text += ' ';
    text += piece.echo ? "e:" : "d@" + std::to_string(piece.arrivedNs / kMs) + ":";
    for (const std::uint8_t b : piece.bytes) {
      text += kDigits[b >> 4];
      text += kDigits[b & 15];
    }
  }
  return text;
}

struct Step {
  enum Kind { kArm, kFeed, kExpire } kind;
  std::int64_t atMs;  // arm: when the block's last byte leaves; feed and expire: now
  std::string bytes;
  std::string out;  // what feed or expire hands out
};

constexpr const char* kAck1 =
    "FF68020268650166"
    "16";  // also keypad 1's recall
constexpr const char* kRecall2 = "FF6802026866016716";
constexpr const char* kConfirm1 =
    "FF680303"
    "68E50205EC16";

}  // namespace echo

TEST(EchoFilter, DropsTheLinesEchoAndKeepsEverythingElseWholeAndInOrder) {
  using echo::Step;
  const std::string ack = echo::kAck1;
  const std::string recall2 = echo::kRecall2;
  const std::string confirm = echo::kConfirm1;
  const std::int64_t w = kEchoWindowNs / kMs;
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"nothing armed: a recall passes as it came", {{Step::kFeed, 5, ack, "d@5:" + ack}}},
      {"the echo of one block, at once", {{Step::kArm, 10, ack, ""}, {Step::kFeed, 10, ack, "e:" + ack}}},
      {"an echo in pieces, the last at the window's end",
       {{Step::kArm, 10, ack, ""},
        {Step::kFeed, 12, ack.substr(0, 6), ""},
        {Step::kFeed, 10 + w, ack.substr(6), "e:" + ack}}},
      {"two blocks come back in order, in one read",
       {{Step::kArm, 10, ack, ""},
        {Step::kArm, 20, confirm, ""},
        {Step::kFeed, 30, ack + confirm, "e:" + ack + " e:" + confirm}}},
      {"a keypad's frame that begins like the block is kept whole",
       {{Step::kArm, 10, ack, ""},
        {Step::kFeed, 20, recall2.substr(0, 10), ""},
        {Step::kFeed, 25, recall2.substr(10), "d@20:" + recall2.substr(0, 10) + " d@25:" + recall2.substr(10)}}},
      {"noise ahead of the echo is data, the echo still matches",
       {{Step::kArm, 10, ack, ""},
        {Step::kFeed, 11, "00" + ack.substr(0, 4), "d@11:00"},
        {Step::kFeed, 12, ack.substr(4), "e:" + ack}}},
      {"a stray FF inside the head restarts the match at the new byte",
       {{Step::kArm, 10, ack, ""}, {Step::kFeed, 11, "FF" + ack, "d@11:FF e:" + ack}}},
      {"a half echo is released as data when the block expires",
       {{Step::kArm, 10, ack, ""},
        {Step::kFeed, 11, ack.substr(0, 8), ""},
        {Step::kExpire, 10 + w, "", ""},
        {Step::kExpire, 11 + w, "", "d@11:" + ack.substr(0, 8)}}},
      {"after its window the block's bytes are a keypad's again",
       {{Step::kArm, 10, ack, ""}, {Step::kFeed, 11 + w, ack, "d@" + std::to_string(11 + w) + ":" + ack}}},
      {"a lost echo does not hide the next block's",
       {{Step::kArm, 10, confirm, ""},
        {Step::kArm, 20, ack, ""},
        {Step::kFeed, 25, ack, "e:" + ack},
        {Step::kFeed, 40, ack, "d@40:" + ack}}},
      {"a keypad after the echo is data",
       {{Step::kArm, 10, ack, ""}, {Step::kFeed, 12, ack + recall2, "e:" + ack + " d@12:" + recall2}}},
  };
  for (const auto& c : cases) {
    EchoFilter filter;
    for (const Step& step : c.steps) {
      const auto bytes = echo::Hex(step.bytes);
      std::vector<EchoFilter::Piece> out;
      switch (step.kind) {
        case Step::kArm:
          filter.Arm(bytes.data(), bytes.size(), step.atMs * kMs);
          continue;
        case Step::kFeed:
          filter.Feed(bytes.data(), bytes.size(), step.atMs * kMs, out);
          break;
        case Step::kExpire:
          filter.Expire(step.atMs * kMs, out);
          break;
      }
      EXPECT_EQ(echo::Text(out), step.out) << c.what << " at " << step.atMs << " ms";
    }
  }
}

TEST(EchoFilter, PassesThroughWhenIdleAndSaysWhenHeldBytesAreDue) {
  const auto ack = echo::Hex(echo::kAck1);
  EchoFilter filter;
  EXPECT_TRUE(filter.PassesThrough(0));
  EXPECT_LT(filter.NsUntilRelease(0), 0);
  filter.Arm(ack.data(), ack.size(), 10 * kMs);
  EXPECT_FALSE(filter.PassesThrough(10 * kMs + kEchoWindowNs));
  EXPECT_TRUE(filter.PassesThrough(10 * kMs + kEchoWindowNs + 1)) << "an expired block costs nothing";
  std::vector<EchoFilter::Piece> out;
  filter.Feed(ack.data(), 3, 15 * kMs, out);
  EXPECT_TRUE(filter.Holding());
  EXPECT_EQ(filter.NsUntilRelease(15 * kMs), kEchoWindowNs - 5 * kMs + 1);
  EXPECT_EQ(filter.NsUntilRelease(200 * kMs), 0);
  filter.Flush(out);
  EXPECT_EQ(echo::Text(out), "d@15:FF6802") << "a burst that ended in silence lets go of a half echo";
  EXPECT_FALSE(filter.Holding());
  filter.Feed(ack.data(), 3, 16 * kMs, out);
  filter.Drop();
  EXPECT_FALSE(filter.Holding());
  EXPECT_TRUE(filter.PassesThrough(15 * kMs));
  // A line that never echoes keeps no list: arming drops what expired.
  for (int i = 0; i < 1000; ++i) filter.Arm(ack.data(), ack.size(), (i + 1) * kEchoWindowNs * 2);
  out.clear();
  filter.Feed(ack.data(), ack.size(), 1000 * kEchoWindowNs * 2, out);
  EXPECT_EQ(echo::Text(out), "e:" + std::string(echo::kAck1));
  // The window must cover a USB adapter's latency timer and a LAN.
  static_assert(kEchoWindowNs >= 16 * kMs + 20 * kMs);
}

// Whatever the line hands back, every byte comes out exactly once, in the
// order it arrived, as echo or as data: the filter may only tell them apart.
TEST(EchoFilter, LosesNoByteAndKeepsTheirOrder) {
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::size_t below) {
    seed = seed * 1103515245U + 12345U;
    return static_cast<std::size_t>(seed >> 16) % below;
  };
  const std::vector<std::vector<std::uint8_t>> blocks = {echo::Hex(echo::kAck1), echo::Hex(echo::kRecall2),
                                                         echo::Hex(echo::kConfirm1), echo::Hex("FF68")};
  EchoFilter filter;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::vector<EchoFilter::Piece> pieces;
  std::int64_t nowMs = 0;
  for (int step = 0; step < 20000; ++step) {
    nowMs += static_cast<std::int64_t>(next(30));
    const auto& block = blocks[next(blocks.size())];
    switch (next(4)) {
      case 0:
        filter.Arm(block.data(), block.size(), nowMs * kMs);
        break;
      case 1: {
        // A piece of a block, maybe with a stray byte in it.
        std::vector<std::uint8_t> chunk(block.begin(),
                                        block.begin() + static_cast<std::ptrdiff_t>(1 + next(block.size())));
        if (next(3) == 0) {
          chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(next(chunk.size())),
                       static_cast<std::uint8_t>(next(256)));
        }
        in.insert(in.end(), chunk.begin(), chunk.end());
        filter.Feed(chunk.data(), chunk.size(), nowMs * kMs, pieces);
        break;
      }
      case 2:
        filter.Expire(nowMs * kMs, pieces);
        break;
      default:
        if (next(8) == 0) filter.Flush(pieces);
        break;
    }
  }
  filter.Flush(pieces);
  std::size_t echoes = 0;
  for (const auto& piece : pieces) {
    out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
    echoes += piece.echo ? 1 : 0;
  }
  EXPECT_EQ(out, in);
  EXPECT_GT(echoes, 100U) << "the script must meet echoes too";
}

TEST(DeliveryBook, ShortBurstsCoalesceWhileOneWaitsLongOnesNever) {
  DeliveryBook book;
  const std::uint64_t s = book.NewSession();
  // Admit order as the reader sees the line; Take is the owner's turn.
  struct Step {
    char op;  // 'a' admit, 't' take
    std::size_t length;
    bool expected;
  };
  const std::vector<Step> steps = {
      {'a', 1, true},  {'a', 5, false}, {'a', 3, false},  // one short waits: the rest add nothing
      {'a', 6, true},  {'a', 9, true},                    // frames are never dropped
      {'t', 1, true},                                     // the waiting short one runs ...
      {'a', 2, true},                                     // ... so the next short one is queued again
      {'a', 2, false}, {'t', 6, true},  {'t', 9, true},  {'t', 2, true}, {'a', 4, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    const bool got = step.op == 'a' ? book.Admit(s, step.length) : book.Take(s, step.length);
    EXPECT_EQ(got, step.expected) << "step " << i;
  }
}

TEST(DeliveryBook, BurstsOfAnEarlierOpeningAreDropped) {
  DeliveryBook book;
  const std::uint64_t first = book.NewSession();
  ASSERT_TRUE(book.Admit(first, 2));
  ASSERT_TRUE(book.Admit(first, 10));
  const std::uint64_t second = book.NewSession();
  EXPECT_FALSE(book.Admit(first, 10)) << "the reader of the closed opening posts nothing more";
  EXPECT_TRUE(book.Admit(second, 2)) << "a short one still waiting from before does not hold back the new opening";
  EXPECT_FALSE(book.Take(first, 2));
  EXPECT_FALSE(book.Take(first, 10));
  EXPECT_FALSE(book.Admit(second, 3)) << "taking the old one leaves the new one's place";
  EXPECT_TRUE(book.Take(second, 2));
  EXPECT_TRUE(book.Admit(second, 3));
}

TEST(DeliveryBook, CountsWhatTheOwnerHasNotTakenYet) {
  DeliveryBook book;
  const std::uint64_t s = book.NewSession();
  std::size_t admitted = 0;
  while (!book.Backlogged()) {
    ASSERT_TRUE(book.Admit(s, kBurstMaxBytes));
    admitted += kBurstMaxBytes;
  }
  EXPECT_EQ(admitted, kDeliveryBacklogMaxBytes);
  EXPECT_TRUE(book.Admit(s, kBurstMaxBytes)) << "the book never drops a frame; the reader stops reading";
  book.NewSession();
  EXPECT_FALSE(book.Take(s, kBurstMaxBytes)) << "a burst of a closed session still counts when taken";
  EXPECT_FALSE(book.Take(s, kBurstMaxBytes));
  EXPECT_FALSE(book.Backlogged());
}

TEST(CloseDrainBudget, TimeOnTheLineAt9600BaudCappedAt250Ms) {
  const struct {
    std::size_t bytes;
    std::int64_t ns;
  } cases[] = {
      {0, 0},
      {1, kLineByteNs + kCloseDrainSlackNs},
      {23, 23 * kLineByteNs + kCloseDrainSlackNs},
      {192, 192 * kLineByteNs + kCloseDrainSlackNs},
      {193, kCloseDrainMaxNs},
      {64 * 1024, kCloseDrainMaxNs},
      {SIZE_MAX, kCloseDrainMaxNs},
  };
  for (const auto& c : cases) EXPECT_EQ(CloseDrainBudgetNs(c.bytes), c.ns) << c.bytes;
  EXPECT_EQ(kLineByteNs, 1'041'666);
}

TEST(TimerEnableRule, EnablingARunningTimerKeepsItsPeriod) {
  TimerEnableRule rule;
  struct Step {
    const char* call;
    std::uint32_t value;
    bool stop;
    bool start;
  };
  const std::vector<Step> steps = {
      {"enable", 1, false, true},     {"enable", 1, false, false}, {"interval", 1000, false, false},
      {"interval", 6000, true, true}, {"disable", 0, true, false}, {"disable", 0, false, false},
      {"interval", 0, false, false},  {"enable", 1, false, false},  // enabled, but a 0 interval never fires
      {"interval", 50, false, true},  {"disable", 0, true, false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string call = steps[i].call;
    const TimerEnableRule::Change change = call == "interval" ? rule.SetInterval(steps[i].value)
                                           : call == "enable" ? rule.SetEnabled(true)
                                                              : rule.SetEnabled(false);
    EXPECT_EQ(change.stop, steps[i].stop) << "step " << i << " " << call;
    EXPECT_EQ(change.start, steps[i].start) << "step " << i << " " << call;
  }
}

// What arrives while the opening waits for a device server: the first
// burst is kept, with the time its last byte came; the rest is dropped.
TEST(OpeningData, KeepsOneBurstAndDropsTheRest) {
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;  // arriving 1 ms apart
    std::size_t kept;
    std::int64_t lastMs;  // when the last kept byte came
    std::size_t dropped;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0, 0, 0},
      {"under a burst", {100, 200}, 300, 2, 0},
      {"exactly a burst", {2000, 48}, kBurstMaxBytes, 2, 0},
      {"a flood in one piece", {1'000'000}, kBurstMaxBytes, 1, 1'000'000 - kBurstMaxBytes},
      {"pieces past the burst keep the time of the last kept one", {2000, 100, 500}, kBurstMaxBytes, 2, 552},
  };
  for (const Case& c : cases) {
    OpeningData early;
    std::uint8_t value = 0;
    std::vector<std::uint8_t> sent;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const auto piece = Filled(c.pieces[i], ++value);
      sent.insert(sent.end(), piece.begin(), piece.end());
      early.Add(piece.data(), piece.size(), static_cast<std::int64_t>(i + 1) * kMs);
    }
    ASSERT_EQ(early.Bytes().size(), c.kept) << c.name;
    EXPECT_TRUE(std::equal(early.Bytes().begin(), early.Bytes().end(), sent.begin())) << c.name << ": the first bytes";
    EXPECT_EQ(early.LastNs(), c.lastMs * kMs) << c.name;
    EXPECT_EQ(early.Dropped(), c.dropped) << c.name;
    early.Clear();
    EXPECT_TRUE(early.Bytes().empty() && early.Dropped() == 0) << c.name;
  }
}

// The cap on reading a device server. A peer that sends what a line can
// carry, or a buffer after a stall, is read at once; one that keeps far
// above it is read a piece at a time and called flooding after kNetFloodNs
// of it, but not when it slowed down meanwhile.
TEST(ReadBudget, CapsReadingAndTellsAFloodFromABurst) {
  constexpr std::int64_t kPieceNs = static_cast<std::int64_t>(kNetReadPieceBytes) * kNetReadByteNs;
  static_assert(kNetReadByteNs * 16 <= kLineByteNs, "sixteen times the line");
  // A reader that reads every everyNs (or once the cap allows) from a peer
  // that had `backlog` bytes waiting at the start and adds offeredPerRead
  // before each read; the verdict after forNs.
  struct Case {
    const char* name;
    std::size_t backlog;
    std::size_t offeredPerRead;  // SIZE_MAX: without end
    std::int64_t everyNs;        // reads this often (the reader waits at least NsUntilAllowed)
    std::int64_t forNs;
    bool flooding;
  };
  const std::size_t kEndless = SIZE_MAX;
  const std::vector<Case> cases = {
      {"a busy line: 20 bytes every 20 ms", 0, 20, 20 * kMs, 12'000 * kMs, false},
      {"a whole buffer after a stall, then a line", 60'000, 20, 20 * kMs, 12'000 * kMs, false},
      {"a buffer past the burst, then a line", 150'000, 20, 20 * kMs, 30'000 * kMs, false},
      {"a flood for 9 s", 0, kEndless, kMs, 9'000 * kMs, false},
      {"a flood for 12 s", 0, kEndless, kMs, 12'000 * kMs, true},
      {"Telnet commands at twice the cap", 0, 2 * kNetReadPieceBytes, kPieceNs, 12'000 * kMs, true},
      {"a third of the cap: ten times the line", 0, kNetReadPieceBytes, 3 * kPieceNs, 30'000 * kMs, false},
      {"short of a piece now and then (TCP's window)", 0, kNetReadPieceBytes - 100, kPieceNs, 12'000 * kMs, true},
  };
  for (const Case& c : cases) {
    ReadBudget budget;
    std::int64_t now = 1'000 * kMs;
    const std::int64_t start = now;
    budget.Reset(now);
    std::size_t total = 0;
    std::size_t waiting = c.backlog;
    while (now - start < c.forNs) {
      const std::size_t allowed = budget.Allowance(now);
      if (allowed == 0) {
        ASSERT_GT(budget.NsUntilAllowed(now), 0) << c.name;
        now += std::max(budget.NsUntilAllowed(now), c.everyNs);
        ASSERT_GE(budget.Allowance(now), kNetReadPieceBytes) << c.name << ": allowed once the wait is over";
        continue;
      }
      EXPECT_EQ(budget.NsUntilAllowed(now), 0) << c.name;
      const std::size_t asked = std::min<std::size_t>(allowed, 4096);
      waiting = c.offeredPerRead == kEndless ? kEndless : waiting + c.offeredPerRead;
      const std::size_t got = std::min(asked, waiting);
      if (waiting != kEndless) waiting -= got;
      budget.Took(got, now);
      total += got;
      now += c.everyNs;
    }
    EXPECT_EQ(budget.Flooding(), c.flooding) << c.name;
    // Never more than the burst and the cap's pace over the whole time.
    const auto most = kNetReadBurstBytes + static_cast<std::size_t>((now - start) / kNetReadByteNs) + 4096;
    EXPECT_LE(total, most) << c.name;
  }
  ReadBudget budget;
  budget.Reset(0);
  budget.Took(kNetReadBurstBytes, 0);
  EXPECT_EQ(budget.Allowance(0), 0U) << "the burst spent";
  budget.Reset(kMs);
  EXPECT_EQ(budget.Allowance(kMs), kNetReadBurstBytes) << "a new connection starts with the whole burst";
  EXPECT_FALSE(budget.Flooding());
}

}  // namespace
}  // namespace zavo
