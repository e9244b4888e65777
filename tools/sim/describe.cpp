#include "describe.h"

#include <array>

#include "codec.h"

namespace zavo::sim {
namespace {

constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

std::uint8_t At(std::string_view frame, std::size_t offset) {
  return static_cast<std::uint8_t>(frame[offset]);
}

char DisplayDigit(std::uint8_t value) {
  if (value <= 9) return static_cast<char>('0' + value);
  if (value == 0x0A) return '-';
  return '?';
}

std::string HexByte(std::uint8_t value) {
  return {kDigits[value >> 4U], kDigits[value & 0x0FU]};
}

// The user data of a Display or Clear number frame: address, 02, W1 W0,
// N3 N2 N1 N0.
KeypadDisplay DisplayFromData(std::string_view data) {
  KeypadDisplay display;
  for (std::size_t i = 2; i < 4; ++i) display.waiting += DisplayDigit(At(data, i));
  for (std::size_t i = 4; i < 8; ++i) display.number += DisplayDigit(At(data, i));
  return display;
}

// Frames are well formed here: head, equal lengths, second 68, end byte.
bool WellFormed(std::string_view frame) {
  if (frame.size() < 7) return false;
  const std::size_t length = At(frame, 2);
  return At(frame, 0) == 0xFF && At(frame, 1) == 0x68 && At(frame, 3) == length && At(frame, 4) == 0x68 &&
         frame.size() == length + 7 && At(frame, frame.size() - 1) == 0x16;
}

// Evaluator prompts carry a fixed check byte whatever the evaluator's
// address; every other frame carries the sum of its user data.
std::optional<std::uint8_t> EvaluatorCheckByte(std::string_view data) {
  if (data.size() == 3 && At(data, 1) == 0x01 && At(data, 2) == 0x0B) return 0x0D;
  if (data.size() == 3 && At(data, 1) == 0x01 && At(data, 2) == 0x0A) return 0x0C;
  if (data.size() == 4 && At(data, 1) == 0x01 && At(data, 2) == 0x01 && At(data, 3) == 0x0F) return 0x12;
  return std::nullopt;
}

std::string DescribeUserData(std::string_view data) {
  const std::size_t length = data.size();
  if (length < 2) return "unknown frame";
  const std::uint8_t address = At(data, 0);
  const std::uint8_t command = At(data, 1);
  if (length == 2 && command == 0x01) return DeviceName(address) + " ack";
  if (length == 2 && command == 0x03) return DeviceName(address) + " sound";
  if (length == 3 && command == 0x02 && At(data, 2) == 0x05) {
    return DeviceName(static_cast<std::uint8_t>(address - 0x80U)) + " call confirm";
  }
  const std::string evaluator = "evaluator " + std::to_string(address) + " prompt: ";
  if (length == 3 && command == 0x01 && At(data, 2) == 0x0B) return evaluator + "please rate";
  if (length == 3 && command == 0x01 && At(data, 2) == 0x0A) return evaluator + "welcome";
  if (length == 4 && command == 0x01 && At(data, 2) == 0x01 && At(data, 3) == 0x0F) return evaluator + "one-metre line";
  if (length == 8 && command == 0x02) {
    const KeypadDisplay display = DisplayFromData(data);
    return DeviceName(address) + " display: waiting " + display.waiting + ", number " + display.number;
  }
  return "unknown frame";
}

}  // namespace

std::string SpacedHex(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (char c : bytes) {
    if (!text.empty()) text += ' ';
    text += HexByte(static_cast<std::uint8_t>(c));
  }
  return text;
}

std::string DeviceName(std::uint8_t address) {
  if (address >= 100) return "keypad " + std::to_string(address - 100);
  return "address " + std::to_string(address);
}

std::optional<KeypadDisplay> DisplayOf(std::string_view frame) {
  if (!WellFormed(frame) || At(frame, 2) != 8 || At(frame, 6) != 0x02) return std::nullopt;
  return DisplayFromData(frame.substr(5, 8));
}

std::string DescribeFrame(std::string_view frame) {
  if (!WellFormed(frame)) return "unknown frame";
  const std::string_view data = frame.substr(5, At(frame, 2));
  std::string text = DescribeUserData(data);
  const std::uint8_t check = At(frame, frame.size() - 2);
  const std::uint8_t expected = EvaluatorCheckByte(data).value_or(FrameChecksum(data));
  if (check != expected) text += " (check byte " + HexByte(check) + ", expected " + HexByte(expected) + ")";
  return text;
}

void KeypadBoard::Note(std::string_view frame) {
  if (!WellFormed(frame)) return;
  if (const auto display = DisplayOf(frame)) displays_[At(frame, 5)] = *display;
}

std::optional<KeypadDisplay> KeypadBoard::Display(std::uint8_t address) const {
  const auto it = displays_.find(address);
  if (it == displays_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> KeypadBoard::Lines() const {
  std::vector<std::string> lines;
  for (const auto& [address, display] : displays_) {
    lines.push_back(DeviceName(address) + " display: waiting " + display.waiting + ", number " + display.number);
  }
  return lines;
}

}  // namespace zavo::sim
