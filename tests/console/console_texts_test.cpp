#include "console_texts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pelmo {
namespace {

struct LineCase {
  int32_t callerNo;
  int32_t kind;
  int32_t value3;
  std::string line;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.line;
}

class EventLine : public testing::TestWithParam<LineCase> {};

TEST_P(EventLine, IsBuiltFromKindCallerAndValue3) {
  const LineCase& c = GetParam();
  EXPECT_EQ(CallerEventLine(c.callerNo, c.kind, c.value3), c.line);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventLine,
                         testing::Values(LineCase{1, 13, 0, "地址:1重呼0号"}, LineCase{2, 12, 0, "地址:2呼叫0号"},
                                         LineCase{7, 10, 4, "地址:7重排4号"}, LineCase{8, 11, 9, "地址:8等候9号"},
                                         LineCase{9, 15, 3, "地址:9功能3号"}, LineCase{-100, 13, 0, "地址:-100重呼0号"},
                                         LineCase{5, 0, 0, "地址:5不详"}, LineCase{5, 14, 77, "地址:5不详"},
                                         LineCase{0, 0, 0, "地址:0不详"},
                                         // The evaluator line ends its label with the full-width colon (U+FF1A).
                                         LineCase{3, 1001, 2,
                                                  "评价器:3号评价结果是\xEF\xBC\x9A"
                                                  "2"},
                                         LineCase{3, 1001, -2, "评价器:3号评价结果是：-2"}));

TEST(PortList, OffersCom1ToCom18InOrder) {
  const auto ports = PortList();
  EXPECT_EQ(ports.front(), "com1");
  EXPECT_EQ(ports[2], "com3");
  EXPECT_EQ(ports[10], "com11");
  EXPECT_EQ(ports.back(), "com18");
}

struct TitleCase {
  std::string path;
  std::string title;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
  *os << c.path;
}

class Title : public testing::TestWithParam<TitleCase> {};

TEST_P(Title, IsTheFileNameUpToItsFirstDotWithTheRestLowered) {
  EXPECT_EQ(ProgramTitle(GetParam().path), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(Paths, Title,
                         testing::Values(TitleCase{"Pelmo", "Pelmo"}, TitleCase{"/usr/bin/Pelmo", "Pelmo"},
                                         TitleCase{"PELMO.EXE", "Pelmo"}, TitleCase{"C:\\Tools\\PELMO.EXE", "Pelmo"},
                                         TitleCase{"pelmo.tar.gz", "pelmo"}, TitleCase{"/opt/a.b/MyTool", "Mytool"},
                                         TitleCase{".hidden", ""}));

}  // namespace
}  // namespace pelmo
