// The network forms of a port name, as every backend, the console and the
// terminal tool read them.
#include "port_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shown_text.h"

namespace zavo {
namespace {

TEST(ParseAddress, ReadsTheNetworkFormsAndRefusesBrokenOnes) {
  // For device and invalid rows only the form is compared; their protocol, host and port are
  // fillers.
  struct Case {
    const char* text;
    AddressForm form;
    LineProtocol protocol;
    const char* host;
    std::uint16_t port;
  };
  const auto raw = LineProtocol::kRaw;
  const auto telnet = LineProtocol::kRfc2217;
  // Ports run from 1 to 65535, so 0 and 65536 are refused. An IPv6 host needs its brackets, and
  // brackets accept nothing else, as [host] shows. Schemes are matched in small letters only, and
  // an unknown scheme is an invalid address, not a device name.
  const std::vector<Case> cases = {
      {"/dev/ttyUSB0", AddressForm::kDevice, raw, "", 0},
      {"\\\\.\\COM3", AddressForm::kDevice, raw, "", 0},
      {"COM3", AddressForm::kDevice, raw, "", 0},
      {"tcp://127.0.0.1:4001", AddressForm::kNetwork, raw, "127.0.0.1", 4001},
      {"tcp://box-7.branch.example:65535/", AddressForm::kNetwork, raw, "box-7.branch.example", 65535},
      {"rfc2217://[::1]:4002", AddressForm::kNetwork, telnet, "::1", 4002},
      {"rfc2217://[fe80::1%eth0]:1", AddressForm::kNetwork, telnet, "fe80::1%eth0", 1},
      {"rfc2217://[::ffff:192.0.2.7]:23", AddressForm::kNetwork, telnet, "::ffff:192.0.2.7", 23},
      {"tcp://127.0.0.1", AddressForm::kInvalid, raw, "", 0},
      {"tcp://127.0.0.1:", AddressForm::kInvalid, raw, "", 0},
      {"tcp://:4001", AddressForm::kInvalid, raw, "", 0},
      {"tcp://127.0.0.1:0", AddressForm::kInvalid, raw, "", 0},
      {"tcp://127.0.0.1:65536", AddressForm::kInvalid, raw, "", 0},
      {"tcp://127.0.0.1:400x", AddressForm::kInvalid, raw, "", 0},
      {"tcp://127.0.0.1:-1", AddressForm::kInvalid, raw, "", 0},
      {"tcp://::1:4001", AddressForm::kInvalid, raw, "", 0},
      {"tcp://[::1:4001", AddressForm::kInvalid, raw, "", 0},
      {"tcp://[::1]4001", AddressForm::kInvalid, raw, "", 0},
      {"tcp://[host]:4001", AddressForm::kInvalid, raw, "", 0},
      {"tcp://a b:4001", AddressForm::kInvalid, raw, "", 0},
      {"tcp://$(reboot):4001", AddressForm::kInvalid, raw, "", 0},
      {"tcp://user@host:4001", AddressForm::kInvalid, raw, "", 0},
      {"udp://127.0.0.1:4001", AddressForm::kInvalid, raw, "", 0},
      {"TCP://127.0.0.1:4001", AddressForm::kInvalid, raw, "", 0},
  };
  for (const Case& c : cases) {
    // A new address for each row, so no field can pass with a value from the row before.
    NetworkAddress address;
    std::string why;
    const AddressForm form = ParseAddress(c.text, address, why);
    EXPECT_EQ(form, c.form) << c.text;
    if (form == AddressForm::kInvalid) {
      EXPECT_FALSE(why.empty()) << c.text;
    }
    // A wrong form has already been reported above; the fields mean something only when a network
    // address was both expected and read.
    if (form != AddressForm::kNetwork || c.form != AddressForm::kNetwork) continue;
    EXPECT_EQ(address.protocol, c.protocol) << c.text;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
}

// AddressText gives a form that can be parsed again: IPv6 brackets are put back and a trailing
// slash is dropped. EndpointText leaves the brackets out, since the word "port" separates host and
// number.
TEST(ParseAddress, TextsNameHostAndPort) {
  NetworkAddress address;
  std::string why;
  ASSERT_EQ(ParseAddress("rfc2217://[::1]:4002", address, why), AddressForm::kNetwork);
  EXPECT_EQ(AddressText(address), "rfc2217://[::1]:4002");
  EXPECT_EQ(EndpointText(address), "::1 port 4002");
  ASSERT_EQ(ParseAddress("tcp://192.0.2.7:4001/", address, why), AddressForm::kNetwork);
  EXPECT_EQ(AddressText(address), "tcp://192.0.2.7:4001");
}

TEST(ConfiguredPort, ReadsZavoComNOnlyForComNames) {
  // putenv, which both systems have; an empty value reads as unset.
  static char set4[] = "ZAVO_COM4=tcp://127.0.0.1:4001";
  static char set5[] = "ZAVO_COM5=";
  static char unset4[] = "ZAVO_COM4=";
  ASSERT_EQ(putenv(set4), 0);
  ASSERT_EQ(putenv(set5), 0);
  EXPECT_EQ(ConfiguredPort("COM4"), "tcp://127.0.0.1:4001");
  EXPECT_EQ(ConfiguredPort("COM5"), "");
  EXPECT_EQ(ConfiguredPort("COM6"), "");
  // ZAVO_COM4 is set at this point, so the empty result shows that a leading zero is not read as
  // COM4.
  EXPECT_EQ(ConfiguredPort("COM04"), "");
  EXPECT_EQ(ConfiguredPort("/dev/ttyS3"), "");
  EXPECT_EQ(ComNumber("COM10"), 10U);
  // 0 means "not a COM name", which works because port numbers start at 1.
  EXPECT_EQ(ComNumber("COM0"), 0U);
  EXPECT_EQ(ComNumber("COMX"), 0U);
  // Empties the variable again, so later tests in this process do not find COM4 redirected.
  putenv(unset4);
}

TEST(ShownText, EscapesWhatATerminalWouldObeyAndKeepsTheRest) {
  // The input is a std::string because one row contains a zero byte, and its length of 6 is given
  // so the text does not end there. Some literals are split after the escape, since "\x9b2" would
  // be read as one longer hex number.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/x\x1b[2J\x1b]0;owned\x07\r\nFORGED", "/dev/x\\x1b[2J\\x1b]0;owned\\x07\\x0d\\x0aFORGED"},
      {std::string("a\0b\tc\x7f", 6), "a\\x00b\\x09c\\x7f"},
      {"\xe4\xb8\xbb\xe6\x9c\xba com2", "\xe4\xb8\xbb\xe6\x9c\xba com2"},  // Chinese stays
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b"
       "2J"},  // C1 CSI in UTF-8
      {"\x9b"
       "2J",
       "\\x9b"
       "2J"},                            // C1 CSI as a raw byte
      {"\xe4\xb8", "\\xe4\\xb8"},        // cut off UTF-8
      {"\xc0\xaf", "\\xc0\\xaf"},        // an overlong form
      {"C:\\ports\\x", "C:\\ports\\x"},  // a backslash stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownText(c.in), c.out);
    // This holds because backslashes pass unescaped and the output contains nothing else to
    // escape. The price is that the text cannot be turned back: a typed "\x1b" and a real escape
    // byte look alike.
    EXPECT_EQ(ShownText(c.out), c.out) << "escaping twice changes nothing";
  }
}

}  // namespace
}  // namespace zavo
