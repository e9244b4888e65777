// Telnet for a serial line behind a device server (RFC 854 and the
// COM-PORT-OPTION of RFC 2217): it splits what the server sends into line
// data and Telnet commands, answers the options the server asks about,
// escapes the data sent and sets the server's line to 9600 8N1.
//
// Every frame begins with 0xFF, Telnet's IAC, so every frame takes the
// escaping path: an IAC in the data travels doubled, both ways.
//
// No command and no sub-negotiation ever reaches the data; a
// sub-negotiation longer than kTelnetMaxSubnegotiation is dropped whole.
// Pure: no I/O, no clock. One codec per connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavo {

namespace telnet {
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// COM-PORT-OPTION commands, client to server; the server answers with the
// same command plus kServerOffset.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kServerOffset = 100;

// Values of the settings.
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kStopOne = 1;
inline constexpr std::uint8_t kControlNoFlow = 1;
inline constexpr std::uint8_t kControlDtrOn = 8;
inline constexpr std::uint8_t kControlRtsOn = 11;
inline constexpr std::uint8_t kControlNoInboundFlow = 14;
}  // namespace telnet

// The most Telnet answers a connection may owe its server. A server that
// keeps asking and never reads the answers is dropped past this, rather
// than holding memory without end.
inline constexpr std::size_t kTelnetMaxPendingAnswers = 4096;

// The longest sub-negotiation kept, option byte included. The longest one
// this line needs is a baud rate: the option, a command and four bytes.
inline constexpr std::size_t kTelnetMaxSubnegotiation = 32;

// Whether the server set the line as asked.
enum class LineSetting : std::uint8_t {
  kPending,  // not yet answered
  kSet,      // the server took the COM-PORT-OPTION and confirmed the baud rate
  kRefused,  // the server does not do COM-PORT-OPTION: it carries data on a line set by its own configuration
};

class TelnetCodec {
 public:
  enum class Role : std::uint8_t {
    kClient,  // the library: asks the device server to set its line
    kServer,  // the simulator's listener: agrees to what a client asks for the line
  };

  explicit TelnetCodec(Role role = Role::kClient) : role_(role) {}

  // What to send as soon as the connection stands: the options wanted.
  void Start(std::vector<std::uint8_t>& toPeer);

  // Takes bytes received, in any pieces: line data is appended to data,
  // the answers the protocol owes the peer to toPeer.
  void Receive(const std::uint8_t* bytes, std::size_t length, std::vector<std::uint8_t>& data,
               std::vector<std::uint8_t>& toPeer);

  // Appends line data to out with every IAC doubled.
  static void Escape(const std::uint8_t* bytes, std::size_t length, std::vector<std::uint8_t>& out);

  [[nodiscard]] LineSetting Setting() const { return setting_; }

 private:
  enum class State : std::uint8_t { kData, kIac, kOption, kSub, kSubIac };
  // One side's view of an option (RFC 1143, without the queue bit: this
  // codec never changes its mind while a request is out).
  enum class Option : std::uint8_t { kNo, kYes, kWantYes };

  [[nodiscard]] bool Accepts(bool local, std::uint8_t option) const;
  void Command(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& toPeer);
  void Subnegotiation(std::vector<std::uint8_t>& toPeer);
  // The steps of Receive. Take handles one byte; false when the byte ends
  // an unfinished sub-negotiation and must be taken again as a command.
  bool Take(std::uint8_t b, std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& toPeer);
  void AfterIac(std::uint8_t b, std::vector<std::uint8_t>& data);
  bool AfterSubIac(std::uint8_t b, std::vector<std::uint8_t>& toPeer);
  // A sub-negotiation's byte, up to the bound.
  void Keep(std::uint8_t b);
  void SendLineSettings(std::vector<std::uint8_t>& toPeer);
  static void Send(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& toPeer);

  Role role_;
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
  bool subTooLong_ = false;
  std::array<Option, 256> us_{};    // options this side performs
  std::array<Option, 256> them_{};  // options the peer performs
  LineSetting setting_ = LineSetting::kPending;
};

}  // namespace zavo
