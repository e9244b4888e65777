// What a port name stands for: a local device, or a serial line behind a
// device server on the network. The one place that reads ZAVO_COMn and
// the network forms, for every backend, the console and the terminal tool.
//
//   tcp://HOST:PORT      raw TCP: the bytes of the line as they are
//   rfc2217://HOST:PORT  Telnet with the COM-PORT-OPTION: the server sets
//                        the line to 9600 8N1 on request
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets; PORT is
// 1 to 65535. Nothing here opens, resolves or connects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavo {

enum class LineProtocol : std::uint8_t { kRaw, kRfc2217 };

struct NetworkAddress {
  LineProtocol protocol = LineProtocol::kRaw;
  std::string host;  // without brackets
  std::uint16_t port = 0;
};

enum class AddressForm : std::uint8_t {
  kDevice,   // not a network form: a device path or name
  kNetwork,  // a valid network form, in address
  kInvalid,  // begins like a network form but is not a valid one
};

// Parses the text a port name maps to. For kInvalid, why says what is
// wrong, e.g. "no port number".
AddressForm ParseAddress(std::string_view text, NetworkAddress& address, std::string& why);

// The address as a person reads it: "tcp://192.0.2.7:4001",
// "rfc2217://[::1]:4001", the host and port together for a detail
// ("192.0.2.7 port 4001").
std::string AddressText(const NetworkAddress& address);
std::string EndpointText(const NetworkAddress& address);

// The texts GetComErrorDetail gives for a line behind a device server.
// name is the port name, text what it maps to, reason the system's word.
// "COM3 (tcp://x:4001): not a valid address: no port number (HOST:PORT)."
std::string BadAddressDetail(const std::string& name, const std::string& text, const std::string& why);
// "COM3 (tcp://127.0.0.1:4001): cannot connect to 127.0.0.1 port 4001:
// Connection refused. Check that the device server is on and listens
// there, and that ZAVO_COM3 names it."
std::string NetworkFailureDetail(const std::string& name, const NetworkAddress& address, const std::string& reason);
// For an rfc2217 line that opened but whose server did not set the line.
std::string LineNotSetNote(const std::string& name, const NetworkAddress& address);
// For a connection the library let go because of what the server did:
// "COM3 (tcp://127.0.0.1:4001): let go of the connection to 127.0.0.1
// port 4001: <reason>. It is tried again every 500 ms; check that nothing
// but the device server's line sends there."
std::string NetworkDropDetail(const std::string& name, const NetworkAddress& address, const std::string& reason);

// Why a device server's connection is let go.
// It kept sending far more than the line carries (ReadBudget::Flooding).
inline constexpr const char* kReasonFlooding =
    "the server sent far more than a 9600-baud line carries (over 15 kB a second for 10 s)";
// It kept asking and did not read the answers (kTelnetMaxPendingAnswers).
inline constexpr const char* kReasonUnreadAnswers =
    "the server kept asking Telnet questions and did not read the answers";

// "COMn", n from 1 with no leading zero and at most six digits: n, else 0.
unsigned ComNumber(std::string_view name);

// The value of ZAVO_COMn for a COMn name when it is set and not empty;
// empty otherwise. The variable's name is ZAVO_ and the port name.
std::string ConfiguredPort(const std::string& name);

}  // namespace zavo
