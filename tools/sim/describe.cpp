/*
 * Puts frames bound for the devices into words and remembers the latest display for each device
 * address. DisplayOf and DescribeFrame both have the protocol module parse the bytes, then go on
 * only if Whole accepts the result. KeypadBoard::Note builds on DisplayOf, so other frames leave
 * the board as it was. A wrong check byte stops none of this: DescribeFrame names it, and the
 * board still takes the display.
 */
#include "describe.h"

#include "codec.h"
#include "protocol.h"

namespace zavo::sim {
namespace {

namespace protocol = zavo::protocol;
using protocol::FrameKind;

// Only whole frames with nothing after them name a keypad's display or a
// command: anything else the simulator was handed is not one frame.
bool Whole(const protocol::Description& d) {
  return d.frameLength != 0 && d.trailing == 0 && d.endOk;
}

std::string Words(const protocol::Description& d) {
  const std::string device = DeviceName(d.address);
  switch (d.kind) {
    case FrameKind::kDisplay:
    case FrameKind::kClearNumber:
      return device + " display: waiting " + d.waiting + ", number " + d.number;
    case FrameKind::kSound:
      return device + " sound";
    case FrameKind::kAck:
      return device + " ack";
    case FrameKind::kCallConfirm:
      return device + " call confirm";
    case FrameKind::kEvaluatePrompt:
      // An evaluator's address byte is its number, with no offset; DeviceName would turn 101 into
      // keypad 1.
      return "evaluator " + std::to_string(d.address) + " prompt: please rate";
    case FrameKind::kWelcomePrompt:
      return "evaluator " + std::to_string(d.address) + " prompt: welcome";
    case FrameKind::kLinePrompt:
      return "evaluator " + std::to_string(d.address) + " prompt: one-metre line";
    default:
      return "unknown frame";
  }
}

}  // namespace

std::string DeviceName(std::uint8_t address) {
  // Address 100 is keypad 0 and 255 is keypad 155.
  if (address >= protocol::kKeypadAddressOffset) {
    return "keypad " + std::to_string(address - protocol::kKeypadAddressOffset);
  }
  return "address " + std::to_string(address);
}

std::optional<KeypadDisplay> DisplayOf(std::string_view frame) {
  const protocol::Description d = protocol::Describe(frame, protocol::Direction::kToDevices);
  if (!Whole(d) || (d.kind != FrameKind::kDisplay && d.kind != FrameKind::kClearNumber)) return std::nullopt;
  return KeypadDisplay{d.waiting, d.number};
}

std::string DescribeFrame(std::string_view frame) {
  const protocol::Description d = protocol::Describe(frame, protocol::Direction::kToDevices);
  if (!Whole(d)) return "unknown frame";
  std::string text = Words(d);
  if (!d.checkOk) {
    text += " (check byte " + HexPair(d.checkByte) + ", expected " + HexPair(d.expectedCheckByte) + ")";
  }
  return text;
}

void KeypadBoard::Note(std::string_view frame) {
  // The head FF 68 L L 68 fills indexes 0 to 4, so the address is at 5; DisplayOf must accept the
  // frame before that index is read.
  if (const auto display = DisplayOf(frame)) displays_[static_cast<std::uint8_t>(frame[5])] = *display;
}

std::optional<KeypadDisplay> KeypadBoard::Display(std::uint8_t address) const {
  const auto it = displays_.find(address);
  if (it == displays_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> KeypadBoard::Lines() const {
  std::vector<std::string> lines;
  // The map is ordered by address, so keypads come out ascending, after any address below 100.
  for (const auto& [address, display] : displays_) {
    lines.push_back(DeviceName(address) + " display: waiting " + display.waiting + ", number " + display.number);
  }
  return lines;
}

}  // namespace zavo::sim
