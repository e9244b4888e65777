// Telnet as the library speaks it to a device server: what reaches the
// line, what is answered, and whether the server set the line, for bytes
// arriving in any pieces.
#include "telnet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"

namespace zavo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace telnet;

// The first two are options that the client has to refuse. The other two are commands without an
// option byte, so the byte that follows them is already data again.
constexpr std::uint8_t kTerminalType = 24;
constexpr std::uint8_t kLineMode = 34;
constexpr std::uint8_t kGoAhead = 249;
constexpr std::uint8_t kDataMark = 242;

// The client's settings, as they follow the server's DO COM-PORT-OPTION.
Bytes LineSettings() {
  // Wraps one body as a COM-PORT sub-negotiation. It does not double a 0xFF, so the bodies must
  // not contain one.
  const auto sub = [](Bytes body) {
    Bytes out = {kIac, kSb, kComPort};
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), {kIac, kSe});
    return out;
  };
  Bytes all;
  // In the first body 1 is the command and the rest the baud rate, high byte first: 0x2580 is
  // 9600. The tests compare all the bytes at once, so the order of the bodies counts too.
  for (const Bytes& body : {Bytes{1, 0, 0, 0x25, 0x80}, Bytes{2, 8}, Bytes{3, 1}, Bytes{4, 1}, Bytes{5, 1},
                            Bytes{5, 14}, Bytes{5, 8}, Bytes{5, 11}}) {
    const Bytes one = sub(body);
    all.insert(all.end(), one.begin(), one.end());
  }
  return all;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Comparing as hex text makes a failed case print readable bytes.
std::string Hex(const Bytes& bytes) {
  return HexPairs(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Bytes Repeated(std::size_t n, std::uint8_t value) {
  // Parentheses are needed: with braces this would be a list of two elements instead of n copies.
  return Bytes(n, value);
}

TEST(TelnetCodec, ClientAsksForBinaryAndTheComPortOption) {
  TelnetCodec codec;
  Bytes start;
  codec.Start(start);
  // The client speaks first and offers binary both ways, so a server's later DO or WILL for binary
  // merely agrees and needs no answer.
  EXPECT_EQ(start, (Bytes{kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kComPort}));
  EXPECT_EQ(codec.Setting(), LineSetting::kPending);
}

TEST(TelnetCodec, SplitsServerBytesIntoDataAndAnswers) {
  // The answers leave out what Start sends, and the setting is the one held after the last read.
  struct Case {
    const char* name;
    std::vector<Bytes> reads;  // as the socket delivers them
    Bytes data;                // what reaches the line
    Bytes answers;             // what the client owes the server
    LineSetting setting;
  };
  const Bytes ack = {kIac, kIac, 0x68, 0x02, 0x02, 0x68, 0x65, 0x01, 0x66, 0x16};
  const Bytes ackData = {0xFF, 0x68, 0x02, 0x02, 0x68, 0x65, 0x01, 0x66, 0x16};
  // The server's reply to command 1 carries 101, that is the command plus 100, followed by the
  // rate it now uses.
  const Bytes baud9600 = {kIac, kSb, kComPort, 101, 0, 0, 0x25, 0x80, kIac, kSe};
  // Only a reply with the asked rate sets the line: 0x2580 is 9600, while 0x4B00 is 19200 and
  // counts as refused. Inside a sub-negotiation a doubled IAC is one byte of its body, so in the
  // case with 107 the end is the later IAC SE. The oversized one runs to 163 bytes, and the byte
  // after its IAC SE must still reach the line.
  const std::vector<Case> cases = {
      {"a frame, its doubled IAC whole", {ack}, ackData, {}, LineSetting::kPending},
      {"a doubled IAC split across reads",
       {{kIac}, {kIac, 0x68}, {0x02, kIac}, {kIac}},
       {0xFF, 0x68, 0x02, 0xFF},
       {},
       LineSetting::kPending},
      {"every byte on its own read",
       {{kIac}, {kIac}, {0x68}, {0x02}, {0x02}, {0x68}, {0x65}, {0x01}, {0x66}, {0x16}},
       ackData,
       {},
       LineSetting::kPending},
      {"the server takes the COM-PORT-OPTION: the line settings follow",
       {{kIac, kDo, kComPort, kIac, kDo, kBinary, kIac, kWill, kBinary}},
       {},
       LineSettings(),
       LineSetting::kPending},
      {"the server confirms 9600 baud, split inside the sub-negotiation",
       {{kIac, kDo, kComPort}, {kIac, kSb, kComPort, 101, 0}, {0, 0x25}, {0x80, kIac}, {kSe, 0x41}},
       {0x41},
       LineSettings(),
       LineSetting::kSet},
      {"a sub-negotiation holding a doubled IAC, split between the two",
       {{kIac, kSb, kComPort, 107, kIac}, {kIac, kIac, kSe, 0x42}},
       {0x42},
       {},
       LineSetting::kPending},
      {"a server that refuses the COM-PORT-OPTION still carries data",
       {{kIac, kDont, kComPort, 0x43, kIac, kIac}},
       {0x43, 0xFF},
       {},
       LineSetting::kRefused},
      {"a server that keeps another baud rate has not set the line",
       {{kIac, kDo, kComPort, kIac, kSb, kComPort, 101, 0, 0, 0x4B, 0x00, kIac, kSe}},
       {},
       LineSettings(),
       LineSetting::kRefused},
      {"options the line needs are agreed, the rest refused",
       {{kIac, kWill, kSuppressGoAhead, kIac, kWill, kEcho, kIac, kDo, kTerminalType, kIac, kDo, kLineMode}},
       {},
       {kIac, kDo, kSuppressGoAhead, kIac, kDont, kEcho, kIac, kWont, kTerminalType, kIac, kWont, kLineMode},
       LineSetting::kPending},
      {"an option asked again once agreed is not answered again",
       {{kIac, kWill, kSuppressGoAhead}, {kIac, kWill, kSuppressGoAhead, kIac, kDo, kBinary, kIac, kDo, kBinary}},
       {},
       {kIac, kDo, kSuppressGoAhead},
       LineSetting::kPending},
      {"binary switched off after it was on is acknowledged",
       {{kIac, kDo, kBinary, kIac, kDont, kBinary}},
       {},
       {kIac, kWont, kBinary},
       LineSetting::kPending},
      {"an option split between IAC, verb and option",
       {{0x44, kIac}, {kWill}, {kEcho, 0x45}},
       {0x44, 0x45},
       {kIac, kDont, kEcho},
       LineSetting::kPending},
      {"two-byte commands carry nothing",
       {{0x46, kIac, kNop, 0x47, kIac, kGoAhead, kIac, kDataMark, kIac, kSe, 0x48}},
       {0x46, 0x47, 0x48},
       {},
       LineSetting::kPending},
      {"a sub-negotiation over the bound is dropped whole",
       {Cat({{kIac, kSb, kComPort, 101}, Repeated(60, 0x00), {0x25}}), Cat({Repeated(100, 0x80), {kIac, kSe, 0x49}})},
       {0x49},
       {},
       LineSetting::kPending},
      {"a sub-negotiation cut off by a command is dropped, the command is not",
       {{kIac, kSb, kComPort, 101, 0, kIac, kWill, kSuppressGoAhead, 0x4A}},
       {0x4A},
       {kIac, kDo, kSuppressGoAhead},
       LineSetting::kPending},
      {"a sub-negotiation of another option is ignored",
       {{kIac, kSb, kTerminalType, 1, kIac, kSe, 0x4B}},
       {0x4B},
       {},
       LineSetting::kPending},
      {"the baud rate confirmed before the option counts too", {baud9600}, {}, {}, LineSetting::kSet},
  };
  for (const Case& c : cases) {
    TelnetCodec codec;
    Bytes start;
    // Start must come before the reads, because the codec answers according to what it has already
    // asked for. Its own bytes go to a separate buffer and stay out of the comparison.
    codec.Start(start);
    Bytes data;
    Bytes answers;
    // Receive appends to both buffers, and the codec itself remembers a half-read command between
    // calls, so the result must not depend on where the reads are cut.
    for (const Bytes& read : c.reads) codec.Receive(read.data(), read.size(), data, answers);
    EXPECT_EQ(Hex(data), Hex(c.data)) << c.name;
    EXPECT_EQ(Hex(answers), Hex(c.answers)) << c.name;
    EXPECT_EQ(codec.Setting(), c.setting) << c.name;
  }
}

TEST(TelnetCodec, EscapeDoublesEveryIac) {
  const Bytes frame = {0xFF, 0x68, 0x01, 0xFF, 0xFF, 0x16};
  // The output already holds a byte, to show that Escape appends and does not replace. The frame's
  // 6 bytes contain three IACs and become 9, which makes 10 with the first one.
  Bytes out = {0x01};
  TelnetCodec::Escape(frame.data(), frame.size(), out);
  EXPECT_EQ(out, (Bytes{0x01, 0xFF, 0xFF, 0x68, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x16}));
}

// The simulator's listener and the library's client agree with each other:
// the line is set, and frames cross both ways unchanged.
TEST(TelnetCodec, ClientAndServerAgreeAndCarryFrames) {
  TelnetCodec client;
  TelnetCodec server(TelnetCodec::Role::kServer);
  Bytes toServer;
  Bytes toClient;
  client.Start(toServer);
  server.Start(toClient);
  Bytes clientData;
  Bytes serverData;
  // Each round passes on what the other side said in the round before, until both are silent. The
  // limit of 10 turns a negotiation that keeps answering itself into a failed check instead of a
  // test that hangs.
  for (int round = 0; round < 10 && !(toServer.empty() && toClient.empty()); ++round) {
    Bytes a;
    Bytes b;
    server.Receive(toServer.data(), toServer.size(), serverData, a);
    client.Receive(toClient.data(), toClient.size(), clientData, b);
    // Replaced and not appended, or old requests would be delivered again in the next round.
    toClient = a;
    toServer = b;
  }
  EXPECT_TRUE(toServer.empty() && toClient.empty()) << "the negotiation ends";
  EXPECT_EQ(client.Setting(), LineSetting::kSet);
  // Negotiation bytes must not show up as line data. It also means that both buffers are empty
  // before the frame is sent, so the later comparisons see the frame alone.
  EXPECT_TRUE(clientData.empty());
  EXPECT_TRUE(serverData.empty());

  const Bytes frame = {0xFF, 0x68, 0x02, 0x02, 0x68, 0x65, 0x01, 0x66, 0x16};
  // Escaping does not depend on the role, so the same 10 bytes, with the leading 0xFF doubled,
  // serve for both directions.
  Bytes wire;
  TelnetCodec::Escape(frame.data(), frame.size(), wire);
  Bytes answers;
  server.Receive(wire.data(), wire.size(), serverData, answers);
  client.Receive(wire.data(), wire.size(), clientData, answers);
  EXPECT_EQ(serverData, frame);
  EXPECT_EQ(clientData, frame);
  // Plain data calls for no reply from either side; an answer here would start the negotiation
  // over.
  EXPECT_TRUE(answers.empty());
}

}  // namespace
}  // namespace zavo
