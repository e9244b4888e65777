#include "frame_text_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace pelmo {
namespace {

struct PairCase {
  std::string pair;
  int32_t letter;
  std::string digits;
};

void PrintTo(const PairCase& c, std::ostream* os) {
  *os << '"' << c.pair << '"';
}

class Pair : public testing::TestWithParam<PairCase> {};

TEST_P(Pair, Decodes) {
  const DecodedPair decoded = DecodePair(GetParam().pair);
  EXPECT_EQ(decoded.letter, GetParam().letter);
  EXPECT_EQ(decoded.digits, GetParam().digits);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Pair,
                         testing::Values(PairCase{"0A", 10, "0"}, PairCase{"0F", 15, "0"}, PairCase{"00", 0, "0"},
                                         PairCase{"03", 0, "3"}, PairCase{"10", 0, "10"}, PairCase{"65", 0, "65"},
                                         PairCase{"7", 0, "7"},
                                         // Not letter pairs and not integers: dropped.
                                         PairCase{"0a", 0, ""}, PairCase{"1A", 0, ""}, PairCase{"FF", 0, ""},
                                         PairCase{"", 0, ""}));

struct FrameCase {
  std::string text;
  int32_t first;
  int32_t letter;
  int32_t digits;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class Frame : public testing::TestWithParam<FrameCase> {};

TEST_P(Frame, Decodes) {
  const FrameDecoding decoded = DecodeFrameText(GetParam().text);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  EXPECT_EQ(decoded.frame.first, GetParam().first);
  EXPECT_EQ(decoded.frame.letter, GetParam().letter);
  EXPECT_EQ(decoded.frame.digits, GetParam().digits);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Frame,
    testing::Values(FrameCase{"FF680404680201030B16", 2, 0, 3}, FrameCase{"0404680201030B16", 2, 0, 3},
                    FrameCase{"FF68FF680404680201030B16", 2, 0, 3},
                    // The head deletion takes the first four characters, not those up to the head.
                    FrameCase{"00FF680404680201030B16", 68, 0, 13},
                    FrameCase{"FF6808086865020005000102037216", 65, 0, 50123},
                    FrameCase{"FF68080868650200000A0A0A0A8F16", 65, 10, 0}, FrameCase{"FF6802026865016616", 65, 0, 0},
                    FrameCase{"FF6803036802011A0716", 2, 0, 0}, FrameCase{"FF6804046802010a0B16", 2, 0, 0},
                    // The head is recognised in uppercase only.
                    FrameCase{"ff680404680201030B16", 4, 0, 213},
                    // A later letter pair replaces an earlier one; digits around letters join.
                    FrameCase{"FF680808686502010A020B03XXXX", 65, 11, 123},
                    // One to three characters left after the lengths keep their tail; a last single
                    // character counts as a pair of its own.
                    FrameCase{"FF6808086865", 65, 0, 0}, FrameCase{"FF680808686", 6, 0, 0},
                    FrameCase{"FF6808086865020312345", 65, 0, 31}));

class FrameError : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(FrameError, FailsWithTheConversionMessage) {
  const FrameDecoding decoded = DecodeFrameText(GetParam().first);
  EXPECT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error, "'" + GetParam().second + "' is not a valid integer value");
}

INSTANTIATE_TEST_SUITE_P(Texts, FrameError,
                         testing::Values(std::pair{"FF680303680B01030E16", "0B"}, std::pair{"", ""},
                                         std::pair{"FF68", ""},
                                         std::pair{"FF6808086802123456789012345616", "345678901234"}));

}  // namespace
}  // namespace pelmo
