// The Wireshark dissector against the library's own description: for every
// kind of frame and every cause, tshark's kind, address and meaning read as
// the terminal tool's line for the same bytes; and each field marks the
// bytes it tells of, so that Wireshark's byte pane highlights the right ones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "describe.h"
#include "frame_words.h"
#include "golden_frames.h"
#include "pcapng.h"
#include "protocol.h"
#include "run_command.h"

namespace zavo {
namespace {

using golden::FromPairs;
using protocol::Direction;

struct Case {
  std::string bytes;
  Direction direction;
  std::int32_t cause;
  bool inferred;
};

constexpr Direction kOut = Direction::kToDevices;
constexpr Direction kIn = Direction::kFromDevices;

// A capture of one packet per case, as zavo monitor --pcap writes it, in a
// temporary file the caller removes.
std::string WriteCapture(const std::vector<Case>& cases) {
  char path[] = "/tmp/zavo-dissector-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) return "";
  std::string capture = pcapng::SectionStart({"dissector test", "zavo", "COM1"});
  std::int64_t at = 1'700'000'000'000'000'000;
  for (const Case& c : cases) {
    pcapng::Packet packet;
    packet.epochNs = at += 1'000'000;
    packet.fromDevices = c.direction == kIn;
    packet.cause = c.cause;
    packet.causeInferred = c.inferred;
    packet.bytes = c.bytes;
    capture += pcapng::PacketBlock(packet);
  }
  const bool written = std::fwrite(capture.data(), 1, capture.size(), file) == capture.size();
  std::fclose(file);
  return written ? std::string(path) : "";
}

std::string Tshark(const std::string& capture, const std::string& output) {
  return "tshark -X lua_script:" ZAVO_DISSECTOR " -r " + capture + " " + output + " 2>/dev/null";
}

TEST(Dissector, ReadsEveryFrameAsTheLibrarysWordsDo) {
  if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed (scripts/setup-deps)";
  const std::vector<Case> cases = {
      {FromPairs(golden::kDisplay1), kOut, ZAVO_CAUSE_COMMAND, false},
      {FromPairs(golden::kDisplay1), kOut, ZAVO_CAUSE_RESEND, true},
      {FromPairs(golden::kClear1), kOut, ZAVO_CAUSE_REFUSED, false},
      {FromPairs(golden::kClear1), kOut, ZAVO_CAUSE_CLEAR_ANSWER, false},
      {FromPairs(golden::kSound1), kOut, ZAVO_CAUSE_COMMAND, false},
      {FromPairs(golden::kAck65), kOut, ZAVO_CAUSE_ACK, false},
      {FromPairs(golden::kAck65), kOut, ZAVO_CAUSE_ACK, true},
      {FromPairs(golden::kAck01), kOut, ZAVO_CAUSE_NEW_CALLER, false},
      {FromPairs(golden::kAck01), kOut, ZAVO_CAUSE_NONE, false},
      {FromPairs(golden::kAck01), kOut, ZAVO_CAUSE_ACK, false},
      {FromPairs(golden::kConfirmE5), kOut, ZAVO_CAUSE_CALL_CONFIRM, false},
      {FromPairs(golden::kConfirm81), kOut, ZAVO_CAUSE_NEW_CALLER, false},
      {FromPairs(golden::kEvaluate2), kOut, ZAVO_CAUSE_COMMAND, false},
      {FromPairs(golden::kWelcome2), kOut, ZAVO_CAUSE_COMMAND, false},
      {FromPairs(golden::kLine1), kOut, ZAVO_CAUSE_COMMAND, false},
      {FromPairs("FF 68 03 03 68 65 07 09 75 16"), kOut, ZAVO_CAUSE_NONE, false},  // unknown
      {FromPairs("FF 68 02 02 68 65 01 00 16"), kOut, ZAVO_CAUSE_ACK, false},      // wrong check byte
      {"", kOut, ZAVO_CAUSE_RESEND, false},                                        // an empty write
      {FromPairs(golden::kRecall1), kIn, ZAVO_CAUSE_NONE, false},
      {FromPairs(golden::kCall2), kIn, ZAVO_CAUSE_NONE, false},
      {FromPairs(golden::kStatus1), kIn, ZAVO_CAUSE_NONE, false},
      {FromPairs(golden::kLineKey1), kIn, ZAVO_CAUSE_NONE, false},
      {FromPairs(golden::kAnswer3), kIn, ZAVO_CAUSE_NONE, false},
      {FromPairs("FF 68 03 03 68 65 01 77 DD 16"), kIn, ZAVO_CAUSE_NONE, false},  // unknown key
      {FromPairs("FF 68 02 02 68 65 01 66 17"), kIn, ZAVO_CAUSE_NONE, false},     // end byte wrong
      {FromPairs(golden::kRecall1 + " 00 00"), kIn, ZAVO_CAUSE_NONE, false},      // trailing bytes
      {FromPairs("FF 68"), kIn, ZAVO_CAUSE_NONE, false},                          // short delivery
      {FromPairs("FF 68 08 08 68 65 02 00"), kIn, ZAVO_CAUSE_NONE, false},        // truncated
      {FromPairs("FF 68 03 04 68 65 01 0C 72 16"), kIn, ZAVO_CAUSE_NONE, false},  // lengths differ
      {FromPairs("01 02 03 04 05 06 07"), kIn, ZAVO_CAUSE_NONE, false},           // noise
      {FromPairs(golden::kAck65), kIn, ZAVO_CAUSE_ECHO, false},                   // the line's echo
      {FromPairs(golden::kConfirmE5), kIn, ZAVO_CAUSE_ECHO, false},
  };

  const std::string path = WriteCapture(cases);
  ASSERT_FALSE(path.empty());
  std::string expected;
  for (const Case& c : cases) {
    protocol::Description d = protocol::Describe(c.bytes, c.direction, c.cause);
    d.causeInferred = c.inferred && d.cause != ZAVO_CAUSE_NONE;
    // A capture does not tell what the library did with a delivery.
    d.outcomeInferred = c.direction == kIn && d.outcome != protocol::Outcome::kEcho;
    expected += std::to_string(d.address) + "\t" + std::string(words::KindName(d.kind)) + "\t" +
                words::Meaning(d, words::Language::kEnglish) + "\t" +
                std::string(d.outcomeInferred ? words::OutcomeName(d.outcome) : "") + "\n";
  }
  const auto [read, status] =
      testing::RunCommand(Tshark(path, "-T fields -e zavo.address -e zavo.kind -e zavo.meaning -e zavo.outcome"));
  EXPECT_EQ(status, 0) << read;
  unlink(path.c_str());
  EXPECT_EQ(read, expected);
}

// The value of attribute name="..." in one PDML field element.
std::string Attribute(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t start = element.find(key);
  if (start == std::string::npos) return "";
  const std::size_t from = start + key.size();
  return element.substr(from, element.find('"', from) - from);
}

struct Place {
  Case packet;
  const char* field;
  int first;  // offset in the frame, after the capture's four-byte header
  int size;
};

TEST(Dissector, TiesEachFieldToItsOwnBytes) {
  if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed (scripts/setup-deps)";
  const Case display = {FromPairs(golden::kDisplay1), kOut, ZAVO_CAUSE_COMMAND, false};
  const Case recall = {FromPairs(golden::kRecall1), kIn, ZAVO_CAUSE_NONE, false};
  const std::vector<Place> places = {
      // FF 68 08 08 68 | 65 02 00 05 00 01 02 03 | 72 16: the user data from
      // offset 5, the check byte after it, then the end byte.
      {display, "zavo.kind", 6, 7},  // command and arguments name a written frame
      {display, "zavo.check", 13, 1},
      {display, "zavo.check_expected", 5, 8},  // the sum of the user data
      {display, "zavo.check_ok", 13, 1},
      {display, "zavo.end_ok", 14, 1},
      {{FromPairs(golden::kAck65), kOut, ZAVO_CAUSE_ACK, false}, "zavo.kind", 6, 1},
      // A delivery's code, and so its kind and outcome: the length byte of
      // a two-byte frame, the key byte of a three-byte one, the command and
      // arguments of a four-byte one.
      {recall, "zavo.code", 2, 1},
      {recall, "zavo.kind", 2, 1},
      {recall, "zavo.outcome", 2, 1},
      {recall, "zavo.check", 7, 1},
      {recall, "zavo.end_ok", 8, 1},
      {{FromPairs(golden::kStatus1), kIn, ZAVO_CAUSE_NONE, false}, "zavo.code", 7, 1},
      {{FromPairs(golden::kLineKey1), kIn, ZAVO_CAUSE_NONE, false}, "zavo.code", 6, 3},
      {{FromPairs(golden::kLineKey1), kIn, ZAVO_CAUSE_NONE, false}, "zavo.end_ok", 10, 1},
      {{FromPairs("FF 68 02 02 68 65 01 66 17"), kIn, ZAVO_CAUSE_NONE, false}, "zavo.end_ok", 8, 1},
      {{FromPairs(golden::kRecall1 + " 00 00"), kIn, ZAVO_CAUSE_NONE, false}, "zavo.trailing", 9, 2},
      // The line's echo is named as the written frame it repeats.
      {{FromPairs(golden::kConfirmE5), kIn, ZAVO_CAUSE_ECHO, false}, "zavo.kind", 6, 2},
      // No frame to point into: the whole delivery.
      {{FromPairs("FF 68 08 08 68 65 02 00"), kIn, ZAVO_CAUSE_NONE, false}, "zavo.kind", 0, 8},
      {{FromPairs("01 02 03 04 05 06 07"), kIn, ZAVO_CAUSE_NONE, false}, "zavo.outcome", 0, 7},
  };
  std::vector<Case> packets;
  for (const Place& p : places) packets.push_back(p.packet);
  const std::string path = WriteCapture(packets);
  ASSERT_FALSE(path.empty());
  const auto [pdml, status] = testing::RunCommand(Tshark(path, "-T pdml"));
  EXPECT_EQ(status, 0);
  unlink(path.c_str());

  std::size_t packet = 0;
  for (const Place& p : places) {
    packet = pdml.find("<packet>", packet);
    ASSERT_NE(packet, std::string::npos) << p.field;
    const std::size_t end = pdml.find("</packet>", packet);
    const std::size_t field = pdml.find(std::string("<field name=\"") + p.field + "\"", packet);
    ASSERT_LT(field, end) << p.field << " missing in " << p.packet.bytes.size() << "-byte packet";
    const std::string element = pdml.substr(field, pdml.find('>', field) - field);
    // The packet's offsets count the capture's own header first.
    EXPECT_EQ(Attribute(element, "pos"), std::to_string(4 + p.first)) << element;
    EXPECT_EQ(Attribute(element, "size"), std::to_string(p.size)) << element;
    packet = end;
  }
}

// A capture of two lines, as the console saves its own port and a host's:
// tshark names each packet's interface by port and device, and the
// dissector's line says the same.
TEST(Dissector, NamesEachPacketsLineInACaptureOfTwo) {
  if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed (scripts/setup-deps)";
  char path[] = "/tmp/zavo-dissector-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* file = fdopen(fd, "wb");
  ASSERT_NE(file, nullptr);
  std::string capture = pcapng::SectionHeader({"two lines", "Pelmo", ""}) +
                        pcapng::InterfaceBlock({"COM1", "/dev/ttyUSB0"}) +
                        pcapng::InterfaceBlock({"COM2", "/dev/ttyUSB1"});
  const struct {
    std::uint32_t line;
    std::string bytes;
    bool fromDevices;
  } packets[] = {
      {0, FromPairs(golden::kEvaluate2), false},
      {1, FromPairs(golden::kAck01), false},
      {0, FromPairs(golden::kAnswer3), true},
  };
  std::int64_t at = 1'700'000'000'000'000'000;
  for (const auto& p : packets) {
    pcapng::Packet packet;
    packet.epochNs = at += 1'000'000;
    packet.interfaceId = p.line;
    packet.fromDevices = p.fromDevices;
    packet.cause = p.fromDevices ? ZAVO_CAUSE_NONE : ZAVO_CAUSE_COMMAND;
    packet.bytes = p.bytes;
    capture += pcapng::PacketBlock(packet);
  }
  ASSERT_EQ(std::fwrite(capture.data(), 1, capture.size(), file), capture.size());
  std::fclose(file);
  const std::string command = "tshark -X lua_script:" ZAVO_DISSECTOR " -r " + std::string(path) +
                              " -T fields -e frame.interface_id -e frame.interface_name -e zavo.line -e zavo.kind"
                              " -e _ws.col.Source 2>/dev/null";
  const auto [read, status] = testing::RunCommand(command);
  EXPECT_EQ(status, 0) << read;
  unlink(path);
  EXPECT_EQ(read,
            "0\tCOM1\tCOM1 (/dev/ttyUSB0)\tprompt-rate\thost on COM1\n"
            "1\tCOM2\tCOM2 (/dev/ttyUSB1)\tack\thost on COM2\n"
            "0\tCOM1\tCOM1 (/dev/ttyUSB0)\tkey\tdevices on COM1\n");
}

}  // namespace
}  // namespace zavo
