// Reads back the capture files pcapng.h writes: every program of ours
// writes one section, one interface of link type 147 per line watched and
// one enhanced packet per frame, each packet our small header and the frame's bytes. The reader
// takes the whole file as bytes and never trusts a length in it: a file cut
// short, a block whose lengths disagree, a packet longer than its block, a
// block larger than any capture of the line would hold, another link type
// or a packet without our header all end in an error that says which block
// and why. Blocks a reader need not know (name resolution, statistics,
// custom blocks) are skipped. Nothing here does I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pcapng.h"

namespace zavo::pcapng {

// The largest block taken: a frame of the line is at most a few hundred
// bytes and a delivery at most what the receiver gathers in one burst;
// anything near this is no capture of ours.
inline constexpr std::size_t kLargestBlock = 1U << 20;

// One line of the capture as its interface description block gave it.
struct CapturedInterface {
  std::string name;         // if_name: the port or the device
  std::string description;  // if_description, empty when none
  // Ticks a second: 10^6 unless if_tsresol says otherwise.
  std::uint64_t ticksPerSecond = 1'000'000;
};

struct CapturedPacket {
  std::int64_t epochNs = 0;  // since 1970-01-01 UTC
  bool fromDevices = false;
  bool accepted = true;
  bool causeInferred = false;
  std::int32_t cause = 0;
  std::string bytes;
  // Its line: an index into Capture::interfaces (a later section's
  // interfaces follow the earlier ones').
  std::uint32_t interfaceId = 0;
};

struct Capture {
  // section.interface names the first interface, for captures of one line.
  Section section;
  std::vector<CapturedInterface> interfaces;
  std::vector<CapturedPacket> packets;
  // Whether any packet's side or cause was guessed by a passive listener (a
  // sniffer's capture).
  bool inferred = false;

  // How many interfaces the packets name: 2 or more when the capture holds
  // several lines.
  [[nodiscard]] std::size_t LinesWithPackets() const;
  // What the shown packets call packet's line: the interface's name, and
  // its description in brackets when there is one; "?" for none.
  [[nodiscard]] std::string LineName(std::uint32_t interfaceId) const;
};

struct ReadResult {
  bool ok = false;
  std::string error;  // why the file is no capture of the line, when !ok
  Capture capture;
};

// Reads a whole capture file held in memory.
ReadResult ReadCapture(std::string_view file);

}  // namespace zavo::pcapng
