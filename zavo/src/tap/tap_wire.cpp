/*
 * Turns a tap's hello and records into bytes and back. The encoding functions build or extend a
 * plain byte buffer; Reader does the reverse, with Feed collecting pieces and Take giving out one
 * item per call, first the hello and from then on records. An item is consumed only once it is
 * whole, so after kMore the caller feeds more and asks again. A malformed item sets bad_, and
 * every later Take answers kBad.
 */
#include "tap_wire.h"

#include <algorithm>
#include <cstring>

namespace zavo::tap {
namespace {

constexpr std::string_view kMagic = "ZTAP";

// Shifting instead of copying memory keeps the order the same on any machine: 300 in two bytes
// goes out as 2C 01.
void PutLe(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}

std::uint64_t GetLe(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Without the unsigned cast a byte from 80 up could be sign-extended and overwrite the higher
    // bits. The caller makes sure that all the bytes are there.
    value |= std::uint64_t{static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)])} << (8 * i);
  }
  return value;
}

void PutText(Bytes& out, const std::string& text) {
  // Cut to what the 16-bit length can say; otherwise length and text would disagree and the reader
  // would lose its place.
  const std::size_t n = std::min<std::size_t>(text.size(), 0xFFFF);
  PutLe(out, n, 2);
  out.append(text, 0, n);
}

}  // namespace

Bytes EncodeHello(const Hello& hello) {
  Bytes out(kMagic);
  out.push_back(static_cast<char>(kWireVersion));
  std::uint8_t status = kStatusWelcome;
  if (!hello.welcome) status = hello.status == kStatusWelcome ? kStatusRefused : hello.status;
  out.push_back(static_cast<char>(status));
  PutText(out, hello.port);
  PutText(out, hello.device);
  PutText(out, hello.version);
  return out;
}

void AppendRecord(Bytes& out, const ZavoTraceRecord& record) {
  // The sign is tested before the cast, since -1 would turn into a huge size.
  std::size_t length = record.bytes != nullptr && record.length > 0 ? static_cast<std::size_t>(record.length) : 0;
  length = std::min<std::size_t>(length, kMaxRecordLength - kRecordHead);
  // Does not count its own four bytes: a 3-byte frame gives 23 here and 27 bytes in all.
  PutLe(out, kRecordHead + length, 4);
  out.push_back(static_cast<char>(record.kind));
  out.push_back(static_cast<char>(record.accepted));
  out.push_back(static_cast<char>(record.cause));
  out.push_back('\0');
  PutLe(out, static_cast<std::uint64_t>(record.monotonicNs), 8);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &record.localTime, sizeof bits);
  PutLe(out, bits, 8);
  out.append(reinterpret_cast<const char*>(record.bytes), length);
}

void AppendLineState(Bytes& out, std::int32_t state, std::int64_t monotonicNs, double localTime) {
  // Zeroed, so bytes is null and length 0, and the record is just its fixed part.
  ZavoTraceRecord record{};
  record.kind = kKindLineState;
  record.accepted = state;
  record.monotonicNs = monotonicNs;
  record.localTime = localTime;
  AppendRecord(out, record);
}

std::string RefusalText(std::uint8_t status) {
  switch (status) {
    case kStatusRefused:
      return "the host refused this user (only the host's own user and root may attach)";
    case kStatusFull:
      return "the host has all the watchers its tap takes; one of them must detach first";
    default:
      return "the host refused this watcher (status " + std::to_string(status) + ")";
  }
}

Reader::Next Reader::Take(Hello& hello, Record& record) {
  if (bad_) return Next::kBad;
  // A view into buffer_: the item's bytes must be copied out before Consume, which may erase them.
  const std::string_view in = std::string_view(buffer_).substr(at_);
  std::size_t used = 0;
  const Next next = helloSeen_ ? TakeRecord(in, record, used) : TakeHello(in, hello, used);
  if (next == Next::kBad) bad_ = true;
  Consume(used);
  return next;
}

Reader::Next Reader::TakeHello(std::string_view in, Hello& hello, std::size_t& used) {
  if (in.size() < kMagic.size() + 2) {
    // Fail early on a stream that cannot be a tap's.
    const std::size_t known = std::min(in.size(), kMagic.size());
    return in.substr(0, known) != kMagic.substr(0, known) ? Next::kBad : Next::kMore;
  }
  if (in.substr(0, kMagic.size()) != kMagic || static_cast<std::uint8_t>(in[4]) != kWireVersion) return Next::kBad;
  std::size_t at = 6;
  std::string* texts[] = {&hello.port, &hello.device, &hello.version};
  for (std::string* text : texts) {
    // On kMore the hello may be partly filled; the next call reads it again from its start, so its
    // texts count only after kHello.
    if (in.size() < at + 2) return Next::kMore;
    const auto n = static_cast<std::size_t>(GetLe(in, at, 2));
    if (in.size() < at + 2 + n) return Next::kMore;
    text->assign(in.substr(at + 2, n));
    at += 2 + n;
  }
  hello.status = static_cast<std::uint8_t>(in[5]);
  hello.welcome = hello.status == kStatusWelcome;
  helloSeen_ = true;
  used = at;
  return Next::kHello;
}

Reader::Next Reader::TakeRecord(std::string_view in, Record& record, std::size_t& used) {
  if (in.size() < 4) return Next::kMore;
  const auto length = static_cast<std::uint32_t>(GetLe(in, 0, 4));
  // Judged before waiting for the rest, so a nonsense length ends the stream instead of making the
  // buffer grow towards it.
  if (length < kRecordHead || length > kMaxRecordLength) return Next::kBad;
  if (in.size() < 4 + std::size_t{length}) return Next::kMore;
  record.kind = static_cast<std::uint8_t>(in[4]);
  record.accepted = static_cast<std::uint8_t>(in[5]);
  record.cause = static_cast<std::uint8_t>(in[6]);
  // Offsets count from the length field; the zero byte at 7 is skipped.
  record.monotonicNs = static_cast<std::int64_t>(GetLe(in, 8, 8));
  const std::uint64_t bits = GetLe(in, 16, 8);
  std::memcpy(&record.localTime, &bits, sizeof bits);
  record.bytes.assign(in.substr(4 + kRecordHead, length - kRecordHead));
  record.lineState = 0;
  used = 4 + std::size_t{length};
  if (record.kind != kKindLineState) return Next::kRecord;
  record.lineState = record.accepted;
  return Next::kLineState;
}

// Erases only when more than half the buffer is consumed, so fewer bytes move than go: at 70000 of
// 100000 it moves 30000, at 70000 of 200000 it waits.
void Reader::Consume(std::size_t used) {
  at_ += used;
  // Let the consumed front go now and then rather than on every item.
  if (at_ > 65536 && at_ * 2 > buffer_.size()) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
}

}  // namespace zavo::tap
