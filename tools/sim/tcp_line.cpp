/*
 * Carries the simulated line over TCP, either raw or wrapped in Telnet. Listening parses the
 * address, opens the socket and then builds the URL from the result. Reads and writes both call
 * Accept first, and from there the presence of a codec decides whether bytes pass unchanged or are
 * decoded and escaped.
 */
#include "tcp_line.h"

#include <algorithm>
#include <array>

namespace zavo::sim {
namespace {

// "[HOST:]PORT" as the port names write it; PORT 0 asks for a free port.
bool ParseListen(const std::string& text, NetworkAddress& address, std::string& error) {
  std::string full = text.find(':') == std::string::npos ? "127.0.0.1:" + text : text;
  const bool anyPort = full.size() >= 2 && full.compare(full.size() - 2, 2, ":0") == 0;
  if (anyPort) full.back() = '1';
  std::string why;
  if (ParseAddress("tcp://" + full, address, why) != AddressForm::kNetwork) {
    error = "cannot listen on '" + text + "': " + why;
    return false;
  }
  if (anyPort) address.port = 0;
  return true;
}

}  // namespace

std::unique_ptr<TcpLine> TcpLine::Listen(const std::string& text, bool telnet, std::string& error) {
  NetworkAddress address;
  if (!ParseListen(text, address, error)) return nullptr;
  std::unique_ptr<TcpLine> line(new TcpLine);
  line->useTelnet_ = telnet;
  if (!line->Open(address, text, error)) return nullptr;
  // Must follow Open, which puts the bound port into address; the URL would otherwise still say 0.
  address.protocol = telnet ? LineProtocol::kRfc2217 : LineProtocol::kRaw;
  line->url_ = AddressText(address);
  return line;
}

void TcpLine::Connected() {
  if (!useTelnet_) return;
  // A new codec each time, so no negotiation state carries over from an earlier client.
  telnet_ = std::make_unique<TelnetCodec>(TelnetCodec::Role::kServer);
  std::vector<std::uint8_t> start;
  telnet_->Start(start);
  std::string ignored;
  SendAll(start.data(), start.size(), ignored);
}

bool TcpLine::Read(std::string& out, std::size_t limit) {
  BeginRead();
  Accept();
  std::array<std::uint8_t, 4096> chunk{};
  std::size_t taken = 0;
  while (client_ != kNoSocket && taken < limit) {
    const long n = ReceiveSome(chunk.data(), std::min(chunk.size(), limit - taken));
    if (n <= 0) break;
    const auto size = static_cast<std::size_t>(n);
    // Counts bytes before decoding: Telnet commands use up limit without adding to out.
    taken += size;
    if (!telnet_) {
      out.append(reinterpret_cast<const char*>(chunk.data()), size);
      continue;
    }
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> answers;
    telnet_->Receive(chunk.data(), size, data, answers);
    out.append(data.begin(), data.end());
    std::string ignored;
    if (!answers.empty()) SendAll(answers.data(), answers.size(), ignored);
  }
  return true;
}

bool TcpLine::Write(std::string_view bytes, std::string& error) {
  Accept();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!telnet_) return SendAll(data, bytes.size(), error);
  std::vector<std::uint8_t> wire;
  // FF opens a command in Telnet, and frames themselves start with FF.
  TelnetCodec::Escape(data, bytes.size(), wire);
  return SendAll(wire.data(), wire.size(), error);
}

}  // namespace zavo::sim
