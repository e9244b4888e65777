// Capture files of the line that packet analysers open: the pcapng blocks
// for one section, one interface per line watched (a console that watches
// its own port and a host's has two) and one packet per frame, which names
// its line's interface. Each packet
// is a small header of our own (kFrameHeader bytes) and the frame's bytes,
// under the user link type 147:
//   byte 0  header version (1)
//   byte 1  bit 0: from the devices (else to them); bit 1: accepted (a
//           write the serial component took, and every delivery); bit 2:
//           the cause was inferred by a passive listener, not given by the library
//   byte 2  why the library wrote it (ZAVO_CAUSE_*, 0 for deliveries and
//           where no one knows)
//   byte 3  0
// Shared by the terminal tool and the console; nothing here does I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec.h"

namespace zavo::pcapng {

inline constexpr std::uint32_t kSectionHeaderType = 0x0A0D0D0A;
inline constexpr std::uint32_t kInterfaceType = 1;
inline constexpr std::uint32_t kEnhancedPacketType = 6;
inline constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
inline constexpr std::uint16_t kLinkTypeUser0 = 147;
inline constexpr std::uint8_t kHeaderVersion = 1;
inline constexpr std::size_t kFrameHeader = 4;
inline constexpr std::uint8_t kFlagFromDevices = 0x01;
inline constexpr std::uint8_t kFlagAccepted = 0x02;
inline constexpr std::uint8_t kFlagCauseInferred = 0x04;

// Option codes used here.
inline constexpr std::uint16_t kOptEnd = 0;
inline constexpr std::uint16_t kOptComment = 1;
inline constexpr std::uint16_t kOptShbUserAppl = 4;
inline constexpr std::uint16_t kOptIfName = 2;
inline constexpr std::uint16_t kOptIfDescription = 3;
inline constexpr std::uint16_t kOptIfTsResol = 9;
inline constexpr std::uint16_t kOptEpbFlags = 2;
// epb_flags: inbound 01, outbound 10 in the two lowest bits.
inline constexpr std::uint32_t kEpbInbound = 1;
inline constexpr std::uint32_t kEpbOutbound = 2;

struct Section {
  std::string comment;      // e.g. the port, the device and the version
  std::string application;  // shb_userappl
  std::string interface;    // if_name: the port or the device
};

// One line of the capture, as its interface description names it.
struct Interface {
  std::string name;         // if_name: the port ("COM1") or the device
  std::string description;  // if_description: the device and who saw it; none when empty
};

// The section header block and the one interface (nanosecond times);
// description, when given, is the interface's if_description.
Bytes SectionStart(const Section& section, std::string_view description = {});
// The section header block alone; the interfaces follow it, numbered from 0
// in the order written.
Bytes SectionHeader(const Section& section);
// One interface description block (nanosecond times).
Bytes InterfaceBlock(const Interface& interface);

struct Packet {
  std::int64_t epochNs = 0;  // since 1970-01-01 UTC
  bool fromDevices = false;
  bool accepted = true;
  std::int32_t cause = 0;
  std::string_view bytes;
  bool causeInferred = false;     // a passive listener guessed cause
  std::uint32_t interfaceId = 0;  // the line's interface, in the order written
};

// One enhanced packet block: our header, then the bytes.
Bytes PacketBlock(const Packet& packet);

// Places the monitors' frames on the capture's clock. A frame carries its
// local time (days since 1899-12-30, as the time column shows it) and the
// library's monotonic nanoseconds. The first frame is set against the
// system's UTC clock by how far its local time lies before now; every later
// one keeps its monotonic distance from the first, so the nanoseconds
// between frames are the library's own and no jump of the wall clock moves
// them.
class TimeAnchor {
 public:
  // localNow and epochNowNs: the same moment, as local days and as
  // nanoseconds since 1970-01-01 UTC.
  TimeAnchor(double localNow, std::int64_t epochNowNs) : localNow_(localNow), epochNowNs_(epochNowNs) {}

  std::int64_t EpochNs(double localTime, std::int64_t monotonicNs);

 private:
  double localNow_;
  std::int64_t epochNowNs_;
  bool anchored_ = false;
  std::int64_t anchorEpochNs_ = 0;
  std::int64_t anchorMonotonicNs_ = 0;
};

}  // namespace zavo::pcapng
