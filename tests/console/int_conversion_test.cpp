/*
 * Pins down which texts StrToInt accepts as a 32-bit integer and which it rejects, and how
 * IntToStr writes one back. Accepted texts carry their expected value; rejected ones stand alone,
 * because the expected message is built from the text itself.
 */
#include "int_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace pelmo {
namespace {

struct ValidCase {
  std::string text;
  int32_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ValidCase's namespace for
// cases to be named by their text.
void PrintTo(const ValidCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class ValidInteger : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidInteger, Converts) {
  const IntConversion result = StrToInt(GetParam().text);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.value, GetParam().value);
}

// Hex fills all 32 bits and wraps to signed: $FFFFFFFF is 4294967295, read as -1, while decimal
// stops at 2147483647.
INSTANTIATE_TEST_SUITE_P(Texts, ValidInteger,
                         testing::Values(ValidCase{"0", 0}, ValidCase{"12", 12}, ValidCase{" 12", 12},
                                         ValidCase{"   -7", -7}, ValidCase{"+5", 5}, ValidCase{"-0", 0},
                                         ValidCase{"007", 7}, ValidCase{"2147483647", 2147483647},
                                         ValidCase{"-2147483648", INT32_MIN}, ValidCase{"$1F", 31},
                                         ValidCase{"$1f", 31}, ValidCase{"x10", 16}, ValidCase{"X10", 16},
                                         ValidCase{"0x7fffffff", INT32_MAX}, ValidCase{"0X80000000", INT32_MIN},
                                         ValidCase{"$FFFFFFFF", -1}, ValidCase{"-$10", -16}, ValidCase{"+0x10", 16},
                                         ValidCase{" $A", 10},
                                         // Leading zeros are not significant digits.
                                         ValidCase{"$000000001", 1}, ValidCase{"0x0000000FFFFFFFF", -1},
                                         ValidCase{"00000000000000000012", 12}));

class InvalidInteger : public testing::TestWithParam<std::string> {};

TEST_P(InvalidInteger, FailsWithTheWholeText) {
  const IntConversion result = StrToInt(GetParam());
  EXPECT_FALSE(result.ok());
  // The message quotes the text untrimmed, spaces included.
  EXPECT_EQ(result.error, "'" + GetParam() + "' is not a valid integer value");
}

// Spaces may lead, but not trail or follow a sign or prefix; a tab is no space. $100000000 needs
// 33 bits.
INSTANTIATE_TEST_SUITE_P(Texts, InvalidInteger,
                         testing::Values("", " ", "-", "+", "$", "x", "0x", "-$", "12 ", "1 2", "- 12", "$ 1F", "\t12",
                                         "12a", "1.5", "--1", "+-1", "$1G", "0x-1", "2147483648", "-2147483649",
                                         "99999999999", "$100000000", "0xFFFFFFFFF", "一"));

TEST(IntToStr, WritesPlainDecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-100), "-100");
  // The minimum has no positive 32-bit counterpart, so negating it before writing digits would
  // overflow.
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
}

}  // namespace
}  // namespace pelmo
