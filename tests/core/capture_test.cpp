// The capture file's blocks and the per-device counts, byte by byte and
// count by count.
#include <gtest/gtest.h>
#include <zavo.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "describe.h"
#include "line_stats.h"
#include "pcapng.h"
#include "protocol.h"

namespace zavo {
namespace {

std::uint32_t U32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(b.at(at + i))} << (8 * i);
  return v;
}
std::uint16_t U16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b.at(at)) |
                                    (static_cast<std::uint8_t>(b.at(at + 1)) << 8));
}

struct Block {
  std::uint32_t type;
  Bytes body;  // between the two lengths
};

// Splits a file into blocks, checking both length fields and the padding.
std::vector<Block> Blocks(const Bytes& file) {
  std::vector<Block> out;
  std::size_t at = 0;
  while (at < file.size()) {
    const std::uint32_t total = U32(file, at + 4);
    EXPECT_EQ(total % 4, 0U);
    EXPECT_LE(at + total, file.size());
    EXPECT_EQ(U32(file, at + total - 4), total);
    out.push_back({U32(file, at), file.substr(at + 8, total - 12)});
    at += total;
  }
  return out;
}

// The options from at to the end marker, code by code.
std::vector<std::pair<std::uint16_t, Bytes>> Options(const Bytes& body, std::size_t at) {
  std::vector<std::pair<std::uint16_t, Bytes>> out;
  for (;;) {
    const std::uint16_t code = U16(body, at);
    const std::uint16_t length = U16(body, at + 2);
    if (code == pcapng::kOptEnd) {
      EXPECT_EQ(length, 0);
      EXPECT_EQ(at + 4, body.size());
      return out;
    }
    out.emplace_back(code, body.substr(at + 4, length));
    at += 4 + (length + 3U) / 4 * 4;
  }
}

TEST(Pcapng, SectionAndInterfaceCarryTheCommentAndNanosecondTimes) {
  const Bytes file = pcapng::SectionStart({"COM3 on /dev/pts/4, zavo 1.1.0", "zavo 1.1.0", "COM3"});
  const auto blocks = Blocks(file);
  ASSERT_EQ(blocks.size(), 2U);
  EXPECT_EQ(blocks[0].type, pcapng::kSectionHeaderType);
  EXPECT_EQ(U32(blocks[0].body, 0), pcapng::kByteOrderMagic);
  EXPECT_EQ(U16(blocks[0].body, 4), 1);
  EXPECT_EQ(U16(blocks[0].body, 6), 0);
  const auto shb = Options(blocks[0].body, 16);
  ASSERT_EQ(shb.size(), 2U);
  EXPECT_EQ(shb[0], std::make_pair(pcapng::kOptComment, Bytes("COM3 on /dev/pts/4, zavo 1.1.0")));
  EXPECT_EQ(shb[1], std::make_pair(pcapng::kOptShbUserAppl, Bytes("zavo 1.1.0")));

  EXPECT_EQ(blocks[1].type, pcapng::kInterfaceType);
  EXPECT_EQ(U16(blocks[1].body, 0), pcapng::kLinkTypeUser0);
  const auto idb = Options(blocks[1].body, 8);
  ASSERT_EQ(idb.size(), 2U);
  EXPECT_EQ(idb[0], std::make_pair(pcapng::kOptIfName, Bytes("COM3")));
  EXPECT_EQ(idb[1], std::make_pair(pcapng::kOptIfTsResol, Bytes("\x09", 1)));
}

TEST(Pcapng, PacketsCarryTimeDirectionAndOurHeaderPaddedToFourBytes) {
  const struct {
    const char* name;
    pcapng::Packet packet;
    Bytes header;
    std::uint32_t flags;
  } cases[] = {
      {"delivery of 9",
       {0x0123456789ABCDEF, true, true, 0, "\xFF\x68\x02\x02\x68\x65\x01\x66\x16"},
       Bytes("\x01\x03\x00\x00", 4),
       pcapng::kEpbInbound},
      {"refused repeat's answer",
       {1, false, true, ZAVO_CAUSE_REFUSED, "ABCDEFGH"},
       Bytes("\x01\x02\x06\x00", 4),
       pcapng::kEpbOutbound},
      {"write refused by the port",
       {2, false, false, ZAVO_CAUSE_ACK, "ABC"},
       Bytes("\x01\x00\x02\x00", 4),
       pcapng::kEpbOutbound},
      {"empty write", {3, false, false, ZAVO_CAUSE_RESEND, ""}, Bytes("\x01\x00\x07\x00", 4), pcapng::kEpbOutbound},
      {"acknowledgement a passive listener heard",
       {4, false, true, ZAVO_CAUSE_ACK, "ABCD", true},
       Bytes("\x01\x06\x02\x00", 4),
       pcapng::kEpbOutbound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto blocks = Blocks(pcapng::PacketBlock(c.packet));
    ASSERT_EQ(blocks.size(), 1U);
    const Bytes& b = blocks[0].body;
    EXPECT_EQ(blocks[0].type, pcapng::kEnhancedPacketType);
    EXPECT_EQ(U32(b, 0), 0U);
    const auto ns = static_cast<std::uint64_t>(c.packet.epochNs);
    EXPECT_EQ(U32(b, 4), static_cast<std::uint32_t>(ns >> 32));
    EXPECT_EQ(U32(b, 8), static_cast<std::uint32_t>(ns));
    const std::size_t length = pcapng::kFrameHeader + c.packet.bytes.size();
    EXPECT_EQ(U32(b, 12), length);
    EXPECT_EQ(U32(b, 16), length);
    EXPECT_EQ(b.substr(20, 4), c.header);
    EXPECT_EQ(b.substr(24, c.packet.bytes.size()), c.packet.bytes);
    const std::size_t padded = (length + 3) / 4 * 4;
    EXPECT_EQ(b.substr(20 + length, padded - length), Bytes(padded - length, '\0'));
    const auto options = Options(b, 20 + padded);
    ASSERT_EQ(options.size(), 1U);
    EXPECT_EQ(options[0].first, pcapng::kOptEpbFlags);
    EXPECT_EQ(U32(options[0].second, 0), c.flags);
  }
}

TEST(Pcapng, TimeAnchorKeepsTheLibrarysNanosecondsBetweenFrames) {
  // Now is 12:00:00 local, 1 000 000 s after 1970 in UTC; the first frame was
  // shown at 11:59:58.5, so it lies 1.5 s before now.
  const double noon = 46000.5;
  const std::int64_t nowNs = 1'000'000'000'000'000;
  pcapng::TimeAnchor clock(noon, nowNs);
  const double first = noon - 1.5 / 86'400;
  // A local time in days holds about a microsecond at today's dates.
  const std::int64_t anchor = clock.EpochNs(first, 7'000'000'123);
  EXPECT_NEAR(static_cast<double>(anchor), static_cast<double>(nowNs - 1'500'000'000), 2000.0);
  // Later frames follow the monotonic clock to the nanosecond, whatever
  // their local time says (a wall clock set back in between).
  EXPECT_EQ(clock.EpochNs(first - 1.0, 7'000'000'124), anchor + 1);
  EXPECT_EQ(clock.EpochNs(noon, 9'000'000'123), anchor + 2'000'000'000);
}

// Times from a tap someone else serves may be anything: the capture's
// times stay between 1970 and the end of 64 bits, with no arithmetic
// wrapping on the way (the sanitizer preset runs this). A future local
// time far off, then the monotonic clock's own step.
TEST(Pcapng, HostileTimesAreClampedNotWrapped) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const double noon = 46000.5;
  const std::int64_t nowNs = 1'000'000'000'000'000;
  // A first frame's local time counts for 146 years either way at most.
  const std::int64_t kFar = nowNs + 4'600'000'000'000'000'000;
  struct Case {
    const char* name;
    double firstLocal;
    std::int64_t firstMonotonic;
    std::int64_t laterMonotonic;
    std::int64_t firstEpoch;
    std::int64_t laterEpoch;
  };
  const std::vector<Case> cases = {
      {"a local time far in the future", 1e300, 0, 1, kFar, kFar + 1},
      {"a local time far in the past", -1e300, 0, 1, 0, 1},
      {"no local time (NaN)", std::nan(""), 0, 5, nowNs, nowNs + 5},
      {"infinite", -std::numeric_limits<double>::infinity(), 0, 0, 0, 0},
      {"monotonic from the bottom to the top", noon, kMin, kMax, nowNs, kMax},
      {"monotonic from the top to the bottom", noon, kMax, kMin, nowNs, 0},
  };
  for (const Case& c : cases) {
    pcapng::TimeAnchor clock(noon, nowNs);
    const std::int64_t first = clock.EpochNs(c.firstLocal, c.firstMonotonic);
    const std::int64_t later = clock.EpochNs(noon, c.laterMonotonic);
    EXPECT_EQ(first, c.firstEpoch) << c.name;
    EXPECT_EQ(later, c.laterEpoch) << c.name;
    pcapng::Packet packet;
    packet.epochNs = later;
    packet.bytes = "x";
    const std::string block = pcapng::PacketBlock(packet);
    EXPECT_EQ((std::uint64_t{U32(block, 12)} << 32) | U32(block, 16), static_cast<std::uint64_t>(later)) << c.name;
  }
}

TEST(LineStats, CountsEachDeviceAndTheNoiseApart) {
  using protocol::Direction;
  LineStats stats;
  const auto add = [&](const Bytes& bytes, Direction d, std::int32_t cause, double at) {
    stats.Add(protocol::Describe(bytes, d, cause), bytes.size(), at);
  };
  const Bytes recall1 = protocol::RecallFrame(101);
  Bytes badRecall2 = protocol::RecallFrame(102);
  badRecall2[7] = '\x00';
  add(recall1, Direction::kFromDevices, 0, 2.0);
  add(protocol::AckFrame(101), Direction::kToDevices, ZAVO_CAUSE_ACK, 2.1);
  add(recall1, Direction::kFromDevices, 0, 3.0);
  // One refused repeat, answered with three cleared numbers.
  for (int i = 0; i < 3; ++i) add(protocol::ClearNumberFrame(101, 0), Direction::kToDevices, ZAVO_CAUSE_REFUSED, 3.1);
  add(protocol::KeyFrame(101, protocol::kArgCall), Direction::kFromDevices, 0, 4.0);
  add(protocol::ClearNumberFrame(101, 0), Direction::kToDevices, ZAVO_CAUSE_REFUSED, 4.1);  // a second one
  add(badRecall2, Direction::kFromDevices, 0, 1.5);
  add(badRecall2, Direction::kFromDevices, 0, 5.0);
  add(Bytes("\xFF\x00", 2), Direction::kFromDevices, 0, 6.0);
  add(Bytes("\xFF", 1), Direction::kFromDevices, 0, 7.0);
  add(Bytes(), Direction::kToDevices, ZAVO_CAUSE_RESEND, 8.0);  // nothing on the line
  // The line's echo of the library's acknowledgement, which is keypad 1's
  // recall byte for byte: no frame of keypad 1's, and no recall.
  add(protocol::AckFrame(101), Direction::kFromDevices, ZAVO_CAUSE_ECHO, 2.2);
  add(protocol::ClearNumberFrame(101, 0), Direction::kFromDevices, ZAVO_CAUSE_ECHO, 9.0);

  const struct {
    std::uint8_t address;
    DeviceStats expected;
  } rows[] = {
      {101, {3, 5, 2, 1, 2, 0, 2.0, 4.1}},
      {102, {2, 0, 2, 0, 0, 2, 1.5, 5.0}},
  };
  ASSERT_EQ(stats.devices().size(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(int{row.address});
    const DeviceStats& s = stats.devices().at(row.address);
    EXPECT_EQ(s.framesIn, row.expected.framesIn);
    EXPECT_EQ(s.framesOut, row.expected.framesOut);
    EXPECT_EQ(s.recalls, row.expected.recalls);
    EXPECT_EQ(s.calls, row.expected.calls);
    EXPECT_EQ(s.refusedRepeats, row.expected.refusedRepeats);
    EXPECT_EQ(s.badCheck, row.expected.badCheck);
    EXPECT_EQ(s.firstSeen, row.expected.firstSeen);
    EXPECT_EQ(s.lastSeen, row.expected.lastSeen);
  }
  EXPECT_EQ(stats.noise().shortDeliveries, 2);
  EXPECT_EQ(stats.noise().firstSeen, 6.0);
  EXPECT_EQ(stats.noise().lastSeen, 7.0);
  EXPECT_EQ(stats.echo().echoes, 2);
  EXPECT_EQ(stats.echo().firstSeen, 2.2);
  EXPECT_EQ(stats.echo().lastSeen, 9.0);
}

}  // namespace
}  // namespace zavo
