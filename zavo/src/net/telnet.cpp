#include "telnet.h"

#include "line_rules.h"

namespace zavo {

using namespace telnet;

namespace {

// The rate the device server is asked to set its line to.
constexpr auto kBaud = static_cast<std::uint32_t>(kLineBaud);

}  // namespace

void TelnetCodec::Send(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& toPeer) {
  toPeer.insert(toPeer.end(), {kIac, verb, option});
}

void TelnetCodec::Escape(const std::uint8_t* bytes, std::size_t length, std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + length + 1);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kIac) out.push_back(kIac);
  }
}

// Eight-bit data needs BINARY both ways; without it a server may turn a
// CR into CR NUL. Suppress-go-ahead is harmless and what every server
// offers. The COM-PORT-OPTION is the client's to perform and the server's
// to accept. Everything else (echo, line mode, terminal type) is refused:
// the line is no terminal.
bool TelnetCodec::Accepts(bool local, std::uint8_t option) const {
  if (option == kBinary || option == kSuppressGoAhead) return true;
  if (option != kComPort) return false;
  return local == (role_ == Role::kClient);
}

void TelnetCodec::Start(std::vector<std::uint8_t>& toPeer) {
  const auto ask = [&](std::array<Option, 256>& side, std::uint8_t verb, std::uint8_t option) {
    side[option] = Option::kWantYes;
    Send(verb, option, toPeer);
  };
  ask(us_, kWill, kBinary);
  ask(them_, kDo, kBinary);
  if (role_ == Role::kClient) {
    ask(us_, kWill, kComPort);
  } else {
    ask(us_, kWill, kSuppressGoAhead);
  }
}

void TelnetCodec::SendLineSettings(std::vector<std::uint8_t>& toPeer) {
  const auto sub = [&](std::initializer_list<std::uint8_t> body) {
    toPeer.insert(toPeer.end(), {kIac, kSb, kComPort});
    Escape(body.begin(), body.size(), toPeer);
    toPeer.insert(toPeer.end(), {kIac, kSe});
  };
  sub({kSetBaudRate, static_cast<std::uint8_t>(kBaud >> 24), static_cast<std::uint8_t>(kBaud >> 16),
       static_cast<std::uint8_t>(kBaud >> 8), static_cast<std::uint8_t>(kBaud)});
  sub({kSetDataSize, 8});
  sub({kSetParity, kParityNone});
  sub({kSetStopSize, kStopOne});
  sub({kSetControl, kControlNoFlow});
  sub({kSetControl, kControlNoInboundFlow});
  sub({kSetControl, kControlDtrOn});
  sub({kSetControl, kControlRtsOn});
}

void TelnetCodec::Command(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& toPeer) {
  const bool local = verb == kDo || verb == kDont;
  Option& state = local ? us_[option] : them_[option];
  const bool enable = verb == kWill || verb == kDo;
  const std::uint8_t yes = local ? kWill : kDo;
  const std::uint8_t no = local ? kWont : kDont;
  const bool wasOn = state == Option::kYes;
  if (enable) {
    // Only a change is answered, so two sides that both agree never loop.
    if (state == Option::kYes) return;
    if (state == Option::kWantYes) {
      state = Option::kYes;
    } else if (Accepts(local, option)) {
      state = Option::kYes;
      Send(yes, option, toPeer);
    } else {
      Send(no, option, toPeer);
      return;
    }
    if (role_ == Role::kClient && local && option == kComPort) SendLineSettings(toPeer);
    return;
  }
  if (state == Option::kNo) return;
  state = Option::kNo;
  if (wasOn) Send(no, option, toPeer);
  if (role_ == Role::kClient && local && option == kComPort) setting_ = LineSetting::kRefused;
}

void TelnetCodec::Subnegotiation(std::vector<std::uint8_t>& toPeer) {
  if (sub_.size() < 2 || sub_[0] != kComPort) return;
  const std::uint8_t command = sub_[1];
  if (role_ == Role::kClient) {
    // The server's word on the baud rate is the one that counts: a server
    // that keeps another rate has not set the line.
    if (command == kSetBaudRate + kServerOffset && sub_.size() == 6) {
      const std::uint32_t baud =
          (std::uint32_t{sub_[2]} << 24) | (std::uint32_t{sub_[3]} << 16) | (std::uint32_t{sub_[4]} << 8) | sub_[5];
      setting_ = baud == kBaud ? LineSetting::kSet : LineSetting::kRefused;
    }
    return;
  }
  // The simulator's line is always 9600 8N1: every setting is confirmed as
  // asked, and a question about the baud rate (value 0) is answered.
  if (us_[kComPort] != Option::kYes && them_[kComPort] != Option::kYes) return;
  if (command < kSetBaudRate || command > kSetControl) return;
  std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(command + kServerOffset)};
  body.insert(body.end(), sub_.begin() + 2, sub_.end());
  if (command == kSetBaudRate && sub_.size() == 6 && sub_[2] == 0 && sub_[3] == 0 && sub_[4] == 0 && sub_[5] == 0) {
    body = {body.front(), 0, 0, static_cast<std::uint8_t>(kBaud >> 8), static_cast<std::uint8_t>(kBaud & 0xFF)};
  }
  toPeer.insert(toPeer.end(), {kIac, kSb, kComPort});
  Escape(body.data(), body.size(), toPeer);
  toPeer.insert(toPeer.end(), {kIac, kSe});
}

void TelnetCodec::Keep(std::uint8_t b) {
  if (sub_.size() < kTelnetMaxSubnegotiation) {
    sub_.push_back(b);
  } else {
    subTooLong_ = true;
  }
}

void TelnetCodec::AfterIac(std::uint8_t b, std::vector<std::uint8_t>& data) {
  state_ = State::kData;
  if (b == kIac) {
    data.push_back(kIac);
  } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
    verb_ = b;
    state_ = State::kOption;
  } else if (b == kSb) {
    sub_.clear();
    subTooLong_ = false;
    state_ = State::kSub;
  }
  // Any other command (NOP, go-ahead, data mark, a stray SE) carries
  // nothing for the line.
}

bool TelnetCodec::AfterSubIac(std::uint8_t b, std::vector<std::uint8_t>& toPeer) {
  if (b == kIac) {
    Keep(kIac);
    state_ = State::kSub;
    return true;
  }
  // SE ends the sub-negotiation; anything else ends it unfinished and is a
  // command of its own. A sub-negotiation over the bound is dropped.
  if (b == kSe && !subTooLong_) Subnegotiation(toPeer);
  sub_.clear();
  if (b == kSe) {
    state_ = State::kData;
    return true;
  }
  state_ = State::kIac;
  return false;
}

bool TelnetCodec::Take(std::uint8_t b, std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& toPeer) {
  switch (state_) {
    case State::kData:
      if (b == kIac) {
        state_ = State::kIac;
      } else {
        data.push_back(b);
      }
      return true;
    case State::kIac:
      AfterIac(b, data);
      return true;
    case State::kOption:
      Command(verb_, b, toPeer);
      state_ = State::kData;
      return true;
    case State::kSub:
      if (b == kIac) {
        state_ = State::kSubIac;
      } else {
        Keep(b);
      }
      return true;
    case State::kSubIac:
      return AfterSubIac(b, toPeer);
  }
  return true;
}

void TelnetCodec::Receive(const std::uint8_t* bytes, std::size_t length, std::vector<std::uint8_t>& data,
                          std::vector<std::uint8_t>& toPeer) {
  // A byte that is not taken is taken again: the state it left decides.
  for (std::size_t i = 0; i < length;) {
    if (Take(bytes[i], data, toPeer)) ++i;
  }
}

}  // namespace zavo
