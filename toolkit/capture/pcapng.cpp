#include "pcapng.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavo::pcapng {
namespace {

void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFFU));
  out.push_back(static_cast<char>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFU));
}

void Pad(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back('\0');
}

void Option(Bytes& out, std::uint16_t code, std::string_view value) {
  // An option's length field is 16 bits; longer texts are cut.
  if (value.size() > 0xFFF0) value = value.substr(0, 0xFFF0);
  Put16(out, code);
  Put16(out, static_cast<std::uint16_t>(value.size()));
  out.append(value);
  Pad(out);
}

void EndOptions(Bytes& out) {
  Put16(out, kOptEnd);
  Put16(out, 0);
}

// Wraps a body in its type and its total length, at both ends.
Bytes Block(std::uint32_t type, const Bytes& body) {
  Bytes out;
  const auto total = static_cast<std::uint32_t>(12 + body.size());
  Put32(out, type);
  Put32(out, total);
  out += body;
  Put32(out, total);
  return out;
}

}  // namespace

Bytes SectionHeader(const Section& section) {
  Bytes shb;
  Put32(shb, kByteOrderMagic);
  Put16(shb, 1);  // version 1.0
  Put16(shb, 0);
  Put32(shb, 0xFFFFFFFFU);  // section length not given: the file is written as it goes
  Put32(shb, 0xFFFFFFFFU);
  if (!section.comment.empty()) Option(shb, kOptComment, section.comment);
  if (!section.application.empty()) Option(shb, kOptShbUserAppl, section.application);
  EndOptions(shb);
  return Block(kSectionHeaderType, shb);
}

Bytes InterfaceBlock(const Interface& interface) {
  Bytes idb;
  Put16(idb, kLinkTypeUser0);
  Put16(idb, 0);
  Put32(idb, 0);  // no snap length: every frame whole
  if (!interface.name.empty()) Option(idb, kOptIfName, interface.name);
  if (!interface.description.empty()) Option(idb, kOptIfDescription, interface.description);
  Option(idb, kOptIfTsResol, std::string_view("\x09", 1));
  EndOptions(idb);
  return Block(kInterfaceType, idb);
}

Bytes SectionStart(const Section& section, std::string_view description) {
  return SectionHeader(section) + InterfaceBlock({section.interface, std::string(description)});
}

Bytes PacketBlock(const Packet& packet) {
  Bytes data;
  data.push_back(static_cast<char>(kHeaderVersion));
  data.push_back(static_cast<char>((packet.fromDevices ? kFlagFromDevices : 0) | (packet.accepted ? kFlagAccepted : 0) |
                                   (packet.causeInferred ? kFlagCauseInferred : 0)));
  data.push_back(static_cast<char>(packet.cause & 0xFF));
  data.push_back('\0');
  data.append(packet.bytes);

  Bytes epb;
  const auto ns = static_cast<std::uint64_t>(packet.epochNs);
  Put32(epb, packet.interfaceId);
  Put32(epb, static_cast<std::uint32_t>(ns >> 32));
  Put32(epb, static_cast<std::uint32_t>(ns & 0xFFFFFFFFU));
  Put32(epb, static_cast<std::uint32_t>(data.size()));
  Put32(epb, static_cast<std::uint32_t>(data.size()));
  epb += data;
  Pad(epb);
  Bytes flags;
  Put32(flags, packet.fromDevices ? kEpbInbound : kEpbOutbound);
  Option(epb, kOptEpbFlags, flags);
  EndOptions(epb);
  return Block(kEnhancedPacketType, epb);
}

namespace {

constexpr std::int64_t kLatestNs = std::numeric_limits<std::int64_t>::max();

// A capture's time is never before 1970 nor past what 64 bits hold: the
// times come from a tap another program serves, and no value of theirs may
// wrap the arithmetic.
std::int64_t Clamped(std::int64_t base, std::int64_t offset) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(base, offset, &sum)) return offset > 0 ? kLatestNs : 0;
  return std::max<std::int64_t>(sum, 0);
}

std::int64_t Difference(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return a > b ? kLatestNs : -kLatestNs;
  return difference;
}

}  // namespace

std::int64_t TimeAnchor::EpochNs(double localTime, std::int64_t monotonicNs) {
  if (!anchored_) {
    const double behindNs = (localNow_ - localTime) * 86'400e9;
    // Past +-2^62 ns (146 years) the time is nonsense anyway; NaN is none.
    constexpr double kFar = 4.6e18;
    const double bounded = std::isnan(behindNs) ? 0.0 : std::clamp(behindNs, -kFar, kFar);
    anchorEpochNs_ = Clamped(epochNowNs_, -static_cast<std::int64_t>(std::llround(bounded)));
    anchorMonotonicNs_ = monotonicNs;
    anchored_ = true;
  }
  return Clamped(anchorEpochNs_, Difference(monotonicNs, anchorMonotonicNs_));
}

}  // namespace zavo::pcapng
