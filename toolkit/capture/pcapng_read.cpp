/*
 * Turns the bytes of a pcapng file into a Capture or into one error text. ReadCapture checks the
 * first block's type and hands the file to BlockReader, which checks each block's framing and then
 * passes the body to the reader for its type. The byte order and the list of the section's
 * interfaces are state that one block leaves for those after it, so a section header must come
 * before its interfaces, and an interface before its packets. The first error ends the reading,
 * and what was gathered until then is not returned.
 */
#include "pcapng_read.h"

#include <limits>
#include <optional>

namespace zavo::pcapng {
namespace {

// These two types are named only so that ReadBody can refuse them; skipped like other unknown
// blocks, their packets would go missing without a word.
constexpr std::uint32_t kSimplePacketType = 3;
constexpr std::uint32_t kObsoletePacketType = 2;

// Little- or big-endian fields, as the section's byte-order magic says.
class Fields {
 public:
  Fields(std::string_view data, bool swapped) : data_(data), swapped_(swapped) {}

  [[nodiscard]] std::size_t size() const { return data_.size(); }

  // Neither this nor U32 checks the range, so callers compare the size first. The bytes 01 02 give
  // 0x0201, or 0x0102 when swapped. The casts to unsigned keep a byte above 0x7F from spreading
  // its sign.
  [[nodiscard]] std::uint16_t U16(std::size_t at) const {
    const auto a = static_cast<std::uint8_t>(data_[at]);
    const auto b = static_cast<std::uint8_t>(data_[at + 1]);
    return static_cast<std::uint16_t>(swapped_ ? (a << 8) | b : (b << 8) | a);
  }

  [[nodiscard]] std::uint32_t U32(std::size_t at) const {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint32_t byte = static_cast<std::uint8_t>(data_[at + i]);
      v |= swapped_ ? byte << (8 * (3 - i)) : byte << (8 * i);
    }
    return v;
  }

 private:
  std::string_view data_;
  bool swapped_;
};

// For fields read before the byte order is known. The section header type, 0A 0D 0D 0A, reads the
// same from both ends, so it is recognised in either order.
std::uint32_t LittleU32(std::string_view data, std::size_t at) {
  return Fields(data, false).U32(at);
}

// Counts from 1 for people: index 0 at offset 0 becomes "block 1 (at byte 0)".
std::string BlockName(std::size_t index, std::size_t offset) {
  return "block " + std::to_string(index + 1) + " (at byte " + std::to_string(offset) + ")";
}

// Walks an options list; returns false when an option runs past the end.
template <typename Visit>
bool Options(const Fields& f, std::string_view body, std::size_t at, Visit visit) {
  while (at + 4 <= body.size()) {
    const std::uint16_t code = f.U16(at);
    const std::uint16_t length = f.U16(at + 2);
    at += 4;
    if (code == kOptEnd) return true;
    // Compared with what is left, which cannot go below zero because the loop condition has
    // already allowed for the four bytes just passed.
    if (length > body.size() - at) return false;
    visit(code, body.substr(at, length));
    // Values are padded to four bytes: a length of 5 moves on by 8, a length of 8 by 8.
    at += (static_cast<std::size_t>(length) + 3) & ~std::size_t{3};
  }
  // A list without an end mark is accepted when it uses up the body.
  return at >= body.size();
}

// The top bit chooses powers of two over powers of ten: 0x09 gives 10^9 ticks, 0x8A gives 2^10 =
// 1024. The exponent limits keep the result within a signed 64-bit number, and it is at least 1,
// so ToEpochNs can divide by it.
std::optional<std::uint64_t> TicksPerSecond(std::uint8_t resolution) {
  const bool binary = (resolution & 0x80U) != 0;
  const unsigned exponent = resolution & 0x7FU;
  if (binary ? exponent > 62 : exponent > 18) return std::nullopt;
  std::uint64_t ticks = 1;
  for (unsigned i = 0; i < exponent; ++i) ticks *= binary ? 2 : 10;
  return ticks;
}

// Splits off whole seconds so that the full tick count is never multiplied. With 1,000,000 ticks a
// second, 1,500,000 ticks are 1 second and a rest of 500,000, which becomes 500,000,000 ns,
// together 1,500,000,000.
std::int64_t ToEpochNs(std::uint64_t ticks, std::uint64_t perSecond) {
  const std::uint64_t seconds = ticks / perSecond;
  const std::uint64_t rest = ticks % perSecond;
  // Beyond the year 2262 the nanoseconds no longer fit: held at the largest.
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000) - 1) {
    // The limit lies one second below the largest whole second that fits, which leaves room for
    // the fraction added at the end.
    return std::numeric_limits<std::int64_t>::max();
  }
  // rest < perSecond, so rest * 10^9 / perSecond < 10^9; computed without
  // overflow for resolutions finer than a nanosecond too.
  const auto fraction =
      static_cast<std::uint64_t>(static_cast<long double>(rest) * 1e9L / static_cast<long double>(perSecond));
  return static_cast<std::int64_t>(seconds * 1'000'000'000ULL + fraction);
}

ReadResult Fail(std::string why) {
  ReadResult result;
  result.error = std::move(why);
  return result;
}

}  // namespace

// Counts an interface at its first packet only, so packets on interfaces 0, 0 and 2 make two
// lines; one described but without packets does not count.
std::size_t Capture::LinesWithPackets() const {
  std::vector<bool> named(interfaces.size(), false);
  std::size_t lines = 0;
  for (const CapturedPacket& packet : packets) {
    if (packet.interfaceId < named.size() && !named[packet.interfaceId]) {
      named[packet.interfaceId] = true;
      ++lines;
    }
  }
  return lines;
}

// A name "COM1" with the description "host" gives "COM1 (host)"; an unknown id or an empty name
// shows as "?".
std::string Capture::LineName(std::uint32_t interfaceId) const {
  if (interfaceId >= interfaces.size()) return "?";
  const CapturedInterface& line = interfaces[interfaceId];
  std::string name = line.name.empty() ? std::string("?") : line.name;
  if (!line.description.empty()) name += " (" + line.description + ")";
  return name;
}

namespace {

// Reads a file block by block into a capture. Each step answers an error
// text, empty when the block was read.
class BlockReader {
 public:
  // Holds a view and a reference, so both the file's bytes and the capture must outlive the
  // reader.
  BlockReader(std::string_view file, Capture& capture) : file_(file), capture_(capture) {}

  std::string ReadAll() {
    // The loop ends because each block read without error moves at_ on by at least 12 bytes.
    for (std::size_t index = 0; at_ < file_.size(); ++index) {
      std::string error = ReadBlock(BlockName(index, at_));
      if (!error.empty()) return error;
    }
    if (capture_.interfaces.empty() && capture_.packets.empty()) return "the capture describes no interface";
    return "";
  }

 private:
  std::string ReadBlock(const std::string& where) {
    // Twelve bytes are the smallest block: the type and the length at both ends. Below that the
    // fields cannot be read.
    if (file_.size() - at_ < 12) return "the file is cut short in " + where;
    // Must come before the fields below are read: a new section may change the byte order, and its
    // own length is already written in the new one.
    if (LittleU32(file_, at_) == kSectionHeaderType) {
      std::string error = StartSection(where);
      if (!error.empty()) return error;
    }
    const Fields f(file_, swapped_);
    const std::uint32_t type = f.U32(at_);
    const std::uint32_t total = f.U32(at_ + 4);
    if (total < 12 || total % 4 != 0) {
      return where + " gives a length of " + std::to_string(total) + " bytes, which no block has";
    }
    if (total > kLargestBlock) {
      return where + " is " + std::to_string(total) + " bytes long, more than any capture of the line holds";
    }
    // Measured against the bytes left, so a large length cannot overflow a sum with at_.
    if (total > file_.size() - at_) return "the file is cut short in " + where;
    if (f.U32(at_ + total - 4) != total) return where + " gives two different lengths";
    // Leaves out the type and first length (8 bytes) and the closing length (4): a block of 28
    // bytes has a body of 16.
    const std::string_view body = file_.substr(at_ + 8, total - 12);
    std::string error = ReadBody(type, body, where);
    at_ += total;
    return error;
  }

  // A new section: its byte order holds until the next one, and its packets
  // count their interfaces afresh.
  std::string StartSection(const std::string& where) {
    // The 12 bytes of framing and 16 of fixed fields, a section header without options.
    if (file_.size() - at_ < 28) return "the file is cut short in " + where + ", a section header";
    // Read as little-endian whatever the file's order, so a big-endian section shows its magic
    // reversed, as 0x4D3C2B1A.
    const std::uint32_t magic = LittleU32(file_, at_ + 8);
    if (magic == kByteOrderMagic) {
      swapped_ = false;
    } else if (magic == 0x4D3C2B1AU) {
      swapped_ = true;
    } else {
      return where + " is a section header without the byte-order magic";
    }
    // Only the section's numbering starts again; interfaces of earlier sections stay in the
    // capture, where their packets refer to them.
    sectionInterfaces_.clear();
    return "";
  }

  std::string ReadBody(std::uint32_t type, std::string_view body, const std::string& where) {
    const Fields b(body, swapped_);
    if (type == kSectionHeaderType) return ReadSectionHeader(b, body, where);
    if (type == kInterfaceType) return ReadInterface(b, body, where);
    if (type == kEnhancedPacketType) return ReadPacket(b, body, where);
    if (type == kSimplePacketType || type == kObsoletePacketType) {
      return where + " is a packet without the time and side every capture of the line carries";
    }
    return "";  // other blocks (statistics, name resolution) say nothing of the line
  }

  std::string ReadSectionHeader(const Fields& b, std::string_view body, const std::string& where) {
    if (body.size() < 16) return where + ", a section header, is too short";
    // The magic takes bytes 0 to 3. The minor version at 6 and the section length at 8 are not
    // looked at, since the walk goes by the blocks' own lengths.
    const std::uint16_t major = b.U16(4);
    if (major != 1) return where + " is a section of pcapng version " + std::to_string(major) + ", not 1";
    Section& section = capture_.section;
    const bool whole = Options(b, body, 16, [&](std::uint16_t code, std::string_view value) {
      // The first text that is not empty stays, so in a file of several sections a later one only
      // fills what is still missing.
      if (code == kOptComment && section.comment.empty()) section.comment = value;
      if (code == kOptShbUserAppl && section.application.empty()) section.application = value;
    });
    return whole ? "" : where + " has an option longer than the block";
  }

  std::string ReadInterface(const Fields& b, std::string_view body, const std::string& where) {
    if (body.size() < 8) return where + ", an interface description, is too short";
    CapturedInterface iface;
    const std::uint16_t linkType = b.U16(0);
    // The visitor cannot return an error itself, so it leaves a bad resolution here to be reported
    // after the walk.
    bool resolutionOk = true;
    const bool whole = Options(b, body, 8, [&](std::uint16_t code, std::string_view value) {
      if (code == kOptIfName) iface.name = value;
      if (code == kOptIfDescription) iface.description = value;
      if (code == kOptIfTsResol && !value.empty()) {
        const auto ticks = TicksPerSecond(static_cast<std::uint8_t>(value[0]));
        if (ticks) {
          iface.ticksPerSecond = *ticks;
        } else {
          resolutionOk = false;
        }
      }
    });
    if (!whole) return where + " has an option longer than the block";
    if (!resolutionOk) return where + " gives a time resolution no clock has";
    if (linkType != kLinkTypeUser0) {
      return "the capture is of link type " + std::to_string(linkType) + ", not the line's " +
             std::to_string(kLinkTypeUser0) + " (USER0): it was not written by a program of this system";
    }
    if (capture_.interfaces.empty()) capture_.section.interface = iface.name;
    // Taken before the push below, while the size is still the new interface's index. If earlier
    // sections brought two interfaces, id 0 of this section stands for index 2.
    sectionInterfaces_.push_back(static_cast<std::uint32_t>(capture_.interfaces.size()));
    capture_.interfaces.push_back(std::move(iface));
    return "";
  }

  std::string ReadPacket(const Fields& b, std::string_view body, const std::string& where) {
    if (body.size() < 20) return where + ", a packet, is too short";
    const std::uint32_t id = b.U32(0);
    if (id >= sectionInterfaces_.size()) return where + " is a packet of an interface the file never describes";
    const CapturedInterface& iface = capture_.interfaces[sectionInterfaces_[id]];
    // The time is stored as two 32-bit halves, the upper one first.
    const std::uint64_t ticks = (std::uint64_t{b.U32(4)} << 32) | b.U32(8);
    const std::uint32_t captured = b.U32(12);
    const std::uint32_t original = b.U32(16);
    if (captured > body.size() - 20) return where + " holds a packet longer than the block";
    if (captured < original) return where + " holds a packet cut short by the capture's snap length";
    const std::string_view data = body.substr(20, captured);
    // The size is tested first, because bytes 0 to 3 are read next.
    if (data.size() < kFrameHeader || static_cast<std::uint8_t>(data[0]) != kHeaderVersion || data[3] != '\0') {
      return where + " is a packet without the line's header (version " + std::to_string(kHeaderVersion) +
             ", side, cause)";
    }
    CapturedPacket packet;
    const auto flags = static_cast<std::uint8_t>(data[1]);
    packet.fromDevices = (flags & kFlagFromDevices) != 0;
    packet.accepted = (flags & kFlagAccepted) != 0;
    packet.causeInferred = (flags & kFlagCauseInferred) != 0;
    packet.cause = static_cast<std::uint8_t>(data[2]);
    packet.epochNs = ToEpochNs(ticks, iface.ticksPerSecond);
    // The index within the whole capture, not the id from the block, which would be ambiguous
    // across sections.
    packet.interfaceId = sectionInterfaces_[id];
    packet.bytes = std::string(data.substr(kFrameHeader));
    // One inferred cause marks the whole capture, and no later packet clears it.
    capture_.inferred = capture_.inferred || packet.causeInferred;
    capture_.packets.push_back(std::move(packet));
    return "";
  }

  std::string_view file_;
  Capture& capture_;
  std::size_t at_ = 0;
  bool swapped_ = false;
  // The section's interfaces, as indices into capture.interfaces: a
  // packet's interface id counts within its section.
  std::vector<std::uint32_t> sectionInterfaces_;
};

}  // namespace

ReadResult ReadCapture(std::string_view file) {
  if (file.size() < 12 || LittleU32(file, 0) != kSectionHeaderType) {
    // The file may be shorter than 12 bytes here, so the size is tested again. The four values are
    // the classic magic numbers for microsecond and nanosecond files, each in both byte orders.
    if (file.size() >= 4 && (LittleU32(file, 0) == 0xA1B2C3D4U || LittleU32(file, 0) == 0xD4C3B2A1U ||
                             LittleU32(file, 0) == 0xA1B23C4DU || LittleU32(file, 0) == 0x4D3CB2A1U)) {
      return Fail("a classic pcap file, not pcapng: the line's captures are pcapng files");
    }
    return Fail("not a pcapng file: it does not begin with a section header block");
  }
  ReadResult result;
  std::string error = BlockReader(file, result.capture).ReadAll();
  // Fail builds a new result, so a half-filled capture does not reach the caller.
  if (!error.empty()) return Fail(std::move(error));
  result.ok = true;
  return result;
}

}  // namespace zavo::pcapng
