/*
 * Sorts the text a port name maps to into device, network address or error, and builds the
 * messages shown when an address fails. ParseAddress strips the scheme, splits host from port and
 * fills a NetworkAddress; AddressText and EndpointText turn one back into text for the failure
 * messages. ComNumber decides which names have an environment variable, both for ConfiguredPort
 * and for the advice in the messages. The functions share no state.
 */
#include "port_name.h"

#include <cstdlib>

#include "line_rules.h"

namespace zavo {
namespace {

constexpr std::string_view kRawScheme = "tcp://";
constexpr std::string_view kTelnetScheme = "rfc2217://";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A name or an IPv4 address: letters, digits, '-', '.' and '_' (some
// device servers on a LAN carry it), nothing that could reach a shell or a
// resolver as something else.
bool IsHostName(std::string_view host) {
  // 253 characters is the longest a DNS name gets in text form. The empty host refused here is
  // reported by ParseAddress as "no host".
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !IsDigit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// An IPv6 address's characters; the resolver checks the form itself.
// A zone ("%eth0") is allowed for link-local addresses.
bool IsIpv6Text(std::string_view host) {
  // A colon is required, so a name or an IPv4 address in brackets is refused; two characters is
  // the shortest form, "::".
  if (host.size() < 2 || host.size() > 64 || host.find(':') == std::string_view::npos) return false;
  bool zone = false;
  for (const char c : host) {
    if (c == '%') {
      zone = true;
      continue;
    }
    const bool hex = IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    const bool zoneChar = zone && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-');
    if (!hex && !zoneChar && c != ':' && (zone || c != '.')) return false;
  }
  return true;
}

AddressForm Invalid(std::string& why, const char* text) {
  why = text;
  return AddressForm::kInvalid;
}

}  // namespace

AddressForm ParseAddress(std::string_view text, NetworkAddress& address, std::string& why) {
  LineProtocol protocol = LineProtocol::kRaw;
  if (text.substr(0, kRawScheme.size()) == kRawScheme) {
    text.remove_prefix(kRawScheme.size());
  } else if (text.substr(0, kTelnetScheme.size()) == kTelnetScheme) {
    text.remove_prefix(kTelnetScheme.size());
    protocol = LineProtocol::kRfc2217;
  } else {
    // Any other scheme is a mistake, not a file name with "://" in it.
    return text.find("://") == std::string_view::npos ? AddressForm::kDevice
                                                      : Invalid(why, "unknown scheme (use tcp:// or rfc2217://)");
  }
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  std::string_view host;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    // For [::1]:4001 close is 4, so host is the 3 characters ::1 and rest is :4001.
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return Invalid(why, "IPv6 address without ']'");
    host = text.substr(1, close - 1);
    if (!IsIpv6Text(host)) return Invalid(why, "not an IPv6 address in brackets");
    rest = text.substr(close + 1);
  } else {
    // Splitting at the last colon lets an unbracketed ::1:4001 leave ::1 as host, whose own colons
    // then earn the hint about brackets.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return Invalid(why, "no port number (HOST:PORT)");
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos)
      return Invalid(why, "an IPv6 address goes in brackets: [ADDRESS]:PORT");
    if (!IsHostName(host)) return Invalid(why, host.empty() ? "no host" : "not a host name or address");
    rest = text.substr(colon);
  }
  if (rest.size() < 2 || rest.front() != ':') return Invalid(why, "no port number (HOST:PORT)");
  rest.remove_prefix(1);
  // At most five digits, checked before the loop, keep the sum at 99999 or less, so it cannot
  // overflow; 000080 is refused for its length while 00080 gives 80.
  if (rest.size() > 5) return Invalid(why, "port number outside 1 to 65535");
  unsigned long port = 0;
  for (const char c : rest) {
    if (!IsDigit(c)) return Invalid(why, "port number is not a number");
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port == 0 || port > 65535) return Invalid(why, "port number outside 1 to 65535");
  // address is written only once every check has passed, so other results leave the caller's value
  // as it was.
  address.protocol = protocol;
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(port);
  return AddressForm::kNetwork;
}

std::string AddressText(const NetworkAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return std::string(address.protocol == LineProtocol::kRaw ? kRawScheme : kTelnetScheme) + (v6 ? "[" : "") +
         address.host + (v6 ? "]" : "") + ":" + std::to_string(address.port);
}

std::string EndpointText(const NetworkAddress& address) {
  return address.host + " port " + std::to_string(address.port);
}

namespace {

std::string Variable(const std::string& name) {
  return ComNumber(name) != 0 ? "ZAVO_" + name : "the port's setting";
}

}  // namespace

std::string BadAddressDetail(const std::string& name, const std::string& text, const std::string& why) {
  return name + " (" + text + "): not a valid address: " + why + ". Set " + Variable(name) +
         " to tcp://HOST:PORT or rfc2217://HOST:PORT.";
}

std::string NetworkFailureDetail(const std::string& name, const NetworkAddress& address, const std::string& reason) {
  return name + " (" + AddressText(address) + "): cannot connect to " + EndpointText(address) + ": " + reason +
         ". Check that the device server is on and listens there, and that " + Variable(name) + " names it.";
}

std::string LineNotSetNote(const std::string& name, const NetworkAddress& address) {
  return name + " (" + AddressText(address) + "): the server did not set the line (it refused the " +
         "COM-PORT-OPTION or kept another baud rate); the data passes at the settings of the server's own " +
         "configuration, which must be 9600 baud, 8 data bits, no parity, 1 stop bit.";
}

std::string NetworkDropDetail(const std::string& name, const NetworkAddress& address, const std::string& reason) {
  return name + " (" + AddressText(address) + "): let go of the connection to " + EndpointText(address) + ": " +
         reason + ". It is tried again every " + std::to_string(kReconnectIntervalMs) +
         " ms; check that nothing but the device server's line sends there.";
}

unsigned ComNumber(std::string_view name) {
  // Four to nine characters are COM and one to six digits. The length is tested first because
  // name[3] is read in the same condition. Lower case gives 0, so callers must pass capitals.
  if (name.size() < 4 || name.size() > 9 || name.substr(0, 3) != "COM" || name[3] == '0') return 0;
  unsigned number = 0;
  for (const char c : name.substr(3)) {
    if (!IsDigit(c)) return 0;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number;
}

std::string ConfiguredPort(const std::string& name) {
  if (ComNumber(name) == 0) return {};
  const std::string variable = "ZAVO_" + name;
  const char* configured = std::getenv(variable.c_str());
  // getenv gives null for an unset variable, which a std::string must not be built from; unset and
  // set to nothing both come back empty.
  return configured != nullptr ? configured : std::string();
}

}  // namespace zavo
