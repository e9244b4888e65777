// Reading the line's capture files back: what the writer wrote comes out
// the same, and files that are no capture of the line, or are damaged,
// end in an error that says why.
#include <gtest/gtest.h>
#include <zavo.h>

#include <string>
#include <vector>

#include "pcapng.h"
#include "pcapng_read.h"

namespace zavo::pcapng {
namespace {

// Overwrites four bytes in place, lowest byte first, the byte order the writer's files use. The
// string keeps its size, so at + 3 must already lie inside it: b[] does no bounds check.
void SetU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFFU);
}

// Builds a capture of four blocks: section header, interface, then two packets. The cases below
// rely on that order and on the first packet's nine line bytes when they work out offsets. The
// acknowledgement starts as a copy of the recall, so it carries the same bytes and differs only in
// time, side and cause.
Bytes TwoPackets() {
  Packet recall;
  recall.epochNs = 1'790'000'000'123'456'789;
  recall.fromDevices = true;
  recall.bytes = "\xFF\x68\x02\x02\x68\x65\x01\x66\x16";
  Packet ack = recall;
  // 150 ms later: the fraction .123456789 becomes .273456789, which shows that the nanoseconds
  // below a millisecond survive the round trip.
  ack.epochNs += 150'000'000;
  ack.fromDevices = false;
  ack.cause = ZAVO_CAUSE_ACK;
  ack.causeInferred = true;
  return SectionStart({"COM3", "zavo", "/dev/pts/4"}) + PacketBlock(recall) + PacketBlock(ack);
}

TEST(CaptureRead, GivesBackWhatTheWriterWrote) {
  const ReadResult read = ReadCapture(TwoPackets());
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.capture.section.comment, "COM3");
  EXPECT_EQ(read.capture.section.application, "zavo");
  EXPECT_EQ(read.capture.section.interface, "/dev/pts/4");
  ASSERT_EQ(read.capture.packets.size(), 2U);
  const CapturedPacket& recall = read.capture.packets[0];
  EXPECT_EQ(recall.epochNs, 1'790'000'000'123'456'789);
  EXPECT_TRUE(recall.fromDevices);
  // TwoPackets never sets accepted or the recall's cause, so these two checks also pin the
  // defaults of Packet as they come back from the file.
  EXPECT_TRUE(recall.accepted);
  EXPECT_EQ(recall.cause, ZAVO_CAUSE_NONE);
  EXPECT_EQ(recall.bytes, "\xFF\x68\x02\x02\x68\x65\x01\x66\x16");
  const CapturedPacket& ack = read.capture.packets[1];
  EXPECT_EQ(ack.epochNs, 1'790'000'000'273'456'789);
  EXPECT_FALSE(ack.fromDevices);
  EXPECT_EQ(ack.cause, ZAVO_CAUSE_ACK);
  EXPECT_TRUE(ack.causeInferred);
  // One packet with an inferred cause is enough to mark the whole capture; the recall's own cause
  // is not inferred.
  EXPECT_TRUE(read.capture.inferred);
}

TEST(CaptureRead, AnEmptyCaptureIsACapture) {
  const ReadResult read = ReadCapture(SectionStart({}));
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_TRUE(read.capture.packets.empty());
}

// The first packet block starts where the section's two blocks end.
std::size_t FirstPacket() {
  // The three strings must stay the same as in TwoPackets. They are stored as options in these
  // blocks, so another length would move every offset built on this one.
  return SectionStart({"COM3", "zavo", "/dev/pts/4"}).size();
}

// Each case damages its own copy of a good file in one place, so the error can be tied to that
// place. The reader must refuse the file and its error must contain the text in says.
TEST(CaptureRead, RefusesWhatIsNoCaptureOfTheLine) {
  struct Case {
    const char* name;
    Bytes file;
    const char* says;
  };
  const Bytes good = TwoPackets();
  const std::size_t packet = FirstPacket();
  std::vector<Case> cases;
  cases.push_back({"empty file", Bytes(), "not a pcapng file"});
  cases.push_back({"text", Bytes("hello, this is no capture at all"), "not a pcapng file"});
  // The explicit 12 keeps the NUL bytes; without it the string would end after the fifth byte.
  cases.push_back({"classic pcap", Bytes("\xD4\xC3\xB2\xA1\x02\x00\x04\x00\x00\x00\x00\x00", 12), "classic pcap"});
  // A section header needs at least 28 bytes: type, two lengths and 16 fixed bytes. Twenty
  // therefore end inside it.
  cases.push_back({"cut in the header", good.substr(0, 20), "cut short"});
  // Seven bytes take the last packet's closing length and part of its end marker. The error counts
  // blocks from 1, with section and interface as the first two.
  cases.push_back({"cut in a packet", good.substr(0, good.size() - 7), "cut short in block 4"});
  {
    Bytes f = good;
    // Offset 4 of a block is its leading total length. This value is a multiple of four, so only
    // its size can be the reason for refusal.
    SetU32(f, packet + 4, 0x7FFFFFF0U);
    cases.push_back({"huge block", f, "more than any capture"});
  }
  {
    Bytes f = good;
    // Type and two lengths alone take 12 bytes, so no block can be 10 long.
    SetU32(f, packet + 4, 10);
    cases.push_back({"length below a block's", f, "which no block has"});
  }
  {
    Bytes f = good;
    // 30 is large enough for a block but not a multiple of four, as block lengths must be.
    SetU32(f, packet + 4, 30);
    cases.push_back({"length not of words", f, "which no block has"});
  }
  {
    Bytes f = good;
    // The data is our 4-byte header plus 9 line bytes, 13 in all, padded to 16; the options are 8
    // bytes of flags and 4 of end marker. That makes 60.
    const std::uint32_t total = 12 + 20 + 16 + 12;  // header, packet fields, data, flags option and end
    // The closing length sits at packet + 56 and now says 64, while the leading one still says 60.
    SetU32(f, packet + total - 4, total + 4);
    cases.push_back({"two lengths disagree", f, "two different lengths"});
  }
  {
    Bytes f = good;
    // The 8 skips the block's type and length; the captured length is at offset 12 of the body,
    // after the interface and the two halves of the time.
    SetU32(f, packet + 8 + 12, 200);  // captured length beyond the block
    cases.push_back({"packet longer than its block", f, "longer than the block"});
  }
  {
    Bytes f = good;
    // The captured length stays 13, so the file claims that 287 bytes of the packet were left out.
    SetU32(f, packet + 8 + 16, 300);  // original length above the captured one
    cases.push_back({"snapped packet", f, "snap length"});
  }
  {
    Bytes f = good;
    f[packet + 8 + 20] = '\x07';  // our header's version
    cases.push_back({"no header of ours", f, "without the line's header"});
  }
  {
    Bytes f = good;
    // The section describes one interface, number 0.
    SetU32(f, packet + 8, 3);  // an interface that was never described
    cases.push_back({"unknown interface", f, "never describes"});
  }
  {
    Bytes f = good;
    // The interface block follows the section header; its link type is the
    // first field of its body.
    const std::size_t shbLength =
        std::size_t{static_cast<std::uint8_t>(f[4])} | (std::size_t{static_cast<std::uint8_t>(f[5])} << 8U);
    // The 8 skips the interface block's type and length. Both bytes of the 16-bit link type are
    // written, low one first, so that it reads as exactly 1.
    f[shbLength + 8] = 1;  // Ethernet
    f[shbLength + 9] = 0;
    cases.push_back({"another link type", f, "link type 1, not the line's 147"});
  }
  {
    Bytes f = good;
    SetU32(f, 8, 0x11223344U);
    cases.push_back({"no byte-order magic", f, "byte-order magic"});
  }
  {
    Bytes f = SectionStart({});
    // A well-formed block of type 3, 20 bytes long: type, length, original length 4, four data
    // bytes, length again. It is refused for its kind, since such a block has no field for a time
    // or a direction.
    Bytes spb("\x03\x00\x00\x00\x14\x00\x00\x00\x04\x00\x00\x00\x01\x01\x00\x00\x14\x00\x00\x00", 20);
    cases.push_back({"simple packet", f + spb, "without the time and side"});
  }
  for (const Case& c : cases) {
    const ReadResult read = ReadCapture(c.file);
    EXPECT_FALSE(read.ok) << c.name;
    EXPECT_NE(read.error.find(c.says), std::string::npos) << c.name << ": " << read.error;
  }
}

TEST(CaptureRead, SkipsBlocksItNeedNotKnow) {
  const Bytes good = TwoPackets();
  const std::size_t packet = FirstPacket();
  // An interface statistics block (type 5) between the section and the packets.
  const Bytes isb("\x05\x00\x00\x00\x18\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x18\x00\x00\x00",
                  24);
  // The inserted block is 24 bytes long and says so in both lengths, so the reader can step over
  // it and find the first packet right behind.
  const ReadResult read = ReadCapture(good.substr(0, packet) + isb + good.substr(packet));
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.capture.packets.size(), 2U);
}

// A capture of two lines: each interface keeps its name, its description
// and its clock, each packet says its line, and a second section's
// interfaces follow the first's (its packets count from 0 again).
TEST(CaptureRead, EachPacketSaysItsLineAndEachLineKeepsItsClock) {
  // PacketBlock writes epochNs as a bare tick count, so for an interface with another resolution
  // the caller passes that interface's ticks, not nanoseconds.
  const auto packet = [](std::uint32_t interfaceId, std::int64_t epochNs, bool fromDevices) {
    Packet p;
    p.interfaceId = interfaceId;
    p.epochNs = epochNs;
    p.fromDevices = fromDevices;
    p.bytes = "\xFF\x68\x02\x02\x68\x65\x01\x66\x16";
    return PacketBlock(p);
  };
  // COM2's interface counts microseconds: its ticks are read as such.
  Bytes micro = InterfaceBlock({"COM2", "/dev/ttyUSB1"});
  // The resolution option as stored: code 9, length 1, value 9 for 10^-9 s. Changing the value to
  // 6 makes it 10^-6 s and leaves the block's length as it was.
  const std::size_t resolution = micro.find(std::string("\x09\x00\x01\x00\x09", 5));
  ASSERT_NE(resolution, std::string::npos);
  micro[resolution + 4] = '\x06';
  const Bytes file = SectionHeader({"two lines", "Pelmo", ""}) + InterfaceBlock({"COM1", "/dev/ttyUSB0"}) + micro +
                     packet(0, 1'790'000'000'000'000'001, true) + packet(1, 1'790'000'000'000'002, false) +
                     SectionHeader({}) + InterfaceBlock({"COM5", ""}) + packet(0, 7, true);
  const ReadResult read = ReadCapture(file);
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.capture.interfaces.size(), 3U);
  // The section's interface name is that of the first interface, and the second section does not
  // replace it.
  EXPECT_EQ(read.capture.section.interface, "COM1");
  const struct {
    std::string name;
    std::string description;
    std::uint64_t ticksPerSecond;
    std::string lineName;
  } interfaces[] = {
      {"COM1", "/dev/ttyUSB0", 1'000'000'000, "COM1 (/dev/ttyUSB0)"},
      {"COM2", "/dev/ttyUSB1", 1'000'000, "COM2 (/dev/ttyUSB1)"},
      {"COM5", "", 1'000'000'000, "COM5"},
  };
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.capture.interfaces[i].name, interfaces[i].name) << i;
    EXPECT_EQ(read.capture.interfaces[i].description, interfaces[i].description) << i;
    EXPECT_EQ(read.capture.interfaces[i].ticksPerSecond, interfaces[i].ticksPerSecond) << i;
    EXPECT_EQ(read.capture.LineName(i), interfaces[i].lineName) << i;
  }
  // Three interfaces are numbered 0 to 2; a number past the last gives a placeholder instead of
  // reading out of range.
  EXPECT_EQ(read.capture.LineName(3), "?");
  // Interface numbers here run through the whole capture: the second section's 0 becomes 2, after
  // the first section's two. COM2's 1'790'000'000'000'002 microseconds are multiplied by 1000 to
  // give nanoseconds.
  const struct {
    std::uint32_t interfaceId;
    std::int64_t epochNs;
  } packets[] = {{0, 1'790'000'000'000'000'001}, {1, 1'790'000'000'000'002'000}, {2, 7}};
  ASSERT_EQ(read.capture.packets.size(), std::size(packets));
  for (std::size_t i = 0; i < std::size(packets); ++i) {
    EXPECT_EQ(read.capture.packets[i].interfaceId, packets[i].interfaceId) << i;
    EXPECT_EQ(read.capture.packets[i].epochNs, packets[i].epochNs) << i;
  }
  EXPECT_EQ(read.capture.LinesWithPackets(), 3U);
  // Both packets here are on one interface, so the count is of distinct lines, not of packets.
  EXPECT_EQ(ReadCapture(TwoPackets()).capture.LinesWithPackets(), 1U);
}

}  // namespace
}  // namespace zavo::pcapng
