/*
 * Pins down the byte and number helpers under the line protocol: checksum, framing, hex text in
 * both directions, decimal digits and wrapping addition. Most tests are tables that lean on edge
 * cases such as empty input, odd digits and the int32 limits. Hex results are compared as text,
 * and the round trip at the end of the hex tests ties the writers to the parser.
 */
#include "codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "golden_frames.h"

namespace zavo {
namespace {

// Takes ints so that values above 0x7F and NUL bytes can be listed without casts or string
// escapes.
Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The sum is reduced by 255, not cut to eight bits: 255 gives 0 where a byte sum gives 0xFF, and
// 256 gives 1 where it gives 0.
TEST(FrameChecksum, SumsModulo255) {
  struct Case {
    Bytes data;
    int expected;
  };
  const Case cases[] = {
      {B({}), 0x00},
      {B({0x65, 0x01}), 0x66},
      {B({0xFF, 0x01}), 0x01},  // 255 reduces to 0 before the 1 is added
      {B({0xFF}), 0x00},
      {B({0x65, 0x02, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04}), 0x76},
      {B({200, 0x02, 9, 9, 9, 9, 9, 9}), 0x01},  // 256 reduces to 1
      {B({0xFE, 0x01}), 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameChecksum(c.data), c.expected) << BytesToHexText(c.data);
  }
}

TEST(BuildFrame, WrapsUserData) {
  // Two bytes of user data give FF 68 02 02 68 65 01 66 16: the length stands twice, and 0x65 +
  // 0x01 gives the check byte 0x66.
  EXPECT_EQ(HexPairs(BuildFrame(B({0x65, 0x01}))), golden::kAck65);
  EXPECT_EQ(HexPairs(BuildFrame(B({0x02, 0x01, 0x0B}), 0x0D)), golden::kEvaluate2);
}

TEST(HexText, ConvertsBothWays) {
  EXPECT_EQ(BytesToHexText(B({0x00, 0xAB})), "00AB");
  EXPECT_EQ(BytesToHexText(""), "");
  EXPECT_EQ(BytesToSpacedHexText(B({0xFF, 0x0A})), "FF 0A ");
  EXPECT_EQ(HexPairs(B({0xFF, 0x0A})), "FF 0A");
  EXPECT_EQ(HexPairs(B({0x00})), "00");
  EXPECT_EQ(HexPairs(""), "");

  struct Case {
    std::string text;
    Bytes expected;
  };
  // Digits pair up from the left and a space ends a byte early, so "123" is 12 03 and "F 6" is 0F
  // 06. Characters that are no hex digits add nothing.
  const Case cases[] = {
      {golden::kAck65 + " ", B({0xFF, 0x68, 0x02, 0x02, 0x68, 0x65, 0x01, 0x66, 0x16})},
      {"a", B({0x0A})},
      {"1 2 3", B({0x01, 0x02, 0x03})},
      {"123", B({0x12, 0x03})},
      {"F 6", B({0x0F, 0x06})},
      {"   ", B({})},
      {"", B({})},
      {"00 00 ", B({0x00, 0x00})},  // NUL bytes survive
      {"zz7fqq", B({0x7F})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexTextToBytes(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(HexText, EveryByteSurvivesTheSendingPath) {
  Bytes all;
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(HexTextToBytes(BytesToSpacedHexText(all)), all);
  EXPECT_EQ(HexTextToBytes(BytesToHexText(all)), all);
}

TEST(HexTextValue, ReadsDigitsAndLetters) {
  struct Case {
    std::string text;
    std::int32_t expected;
  };
  // Letters go on past F, so G is 16 and "G0" is 16 * 16 = 256. Unlike in HexTextToBytes, one
  // foreign character, even a space, makes the whole value 0.
  const Case cases[] = {
      {"7f", 127}, {"7F", 127}, {"G0", 256}, {"1-", 0}, {"00", 0}, {"FF", 255}, {"Z", 35}, {"", 0}, {" 1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexTextValue(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(DecimalDigitAt, PicksDigitsFromTheRight) {
  struct Case {
    std::int32_t number, position, width, expected;
  };
  // Position 1 is the rightmost digit; a position below 1 or beyond the digits gives 0. The sign
  // is ignored, so -12 has 1 at position 2. INT32_MIN needs care because its magnitude does not
  // fit an int32.
  const Case cases[] = {
      {7, 2, 2, 0},         {7, 1, 2, 7},         {10000, 4, 4, 0},     {10000, 1, 4, 0}, {5, 9, 2, 0},
      {1234, 1, 2, 4},      {1234, 2, 2, 3},      {123, 4, 4, 0},       {123, 3, 4, 1},   {1000, 2, 2, 0},
      {-5, 2, 2, 0},        {-5, 1, 2, 5},        {-12, 2, 2, 1},       {5, 0, 2, 0},     {5, 3, 2, 0},
      {INT32_MIN, 1, 2, 8}, {7, 1, INT32_MAX, 7}, {7, 4, INT32_MAX, 0},  // a huge width pads nothing it has to build
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecimalDigitAt(c.number, c.position, c.width), c.expected)
        << c.number << " position " << c.position << " width " << c.width;
  }
}

TEST(WrapAdd, WrapsAtTheInt32Limits) {
  // Plain signed addition would be undefined here; the wrapped result is 2^32 below the true sum.
  EXPECT_EQ(WrapAdd(INT32_MAX, 100), INT32_MIN + 99);
  EXPECT_EQ(WrapAdd(1, 100), 101);
  EXPECT_EQ(WrapAdd(-100, 100), 0);
}

}  // namespace
}  // namespace zavo
