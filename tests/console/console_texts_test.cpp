/*
 * Checks the console's pure text functions: the log line for an event, the port list, the program
 * title and the search for paths inside a message. The event and title tests are parameterized, so
 * a new case is one more entry in their value lists. The others keep their expectations in the
 * test body.
 */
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

// GoogleTest finds this overload through the type's namespace and prints the expected line instead
// of raw bytes when a case fails.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.line;
}

class EventLine : public testing::TestWithParam<LineCase> {};

TEST_P(EventLine, IsBuiltFromKindCallerAndValue3) {
  const LineCase& c = GetParam();
  EXPECT_EQ(CallerEventLine(c.callerNo, c.kind, c.value3), c.line);
}

// Kinds 10 to 13 and 15 put value3 before 号, and 1001 gives it as the result. Kinds 0 and 14 drop
// it, so 77 does not appear in 地址:5不详. The escaped colon and the "2" are separate literals because
// a hex escape takes every hex digit that follows, and \x9A2 would be read as one character.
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

// Only dots after the last slash or backslash count: /opt/a.b/MyTool gives Mytool, its first
// letter kept as it was. A leading dot leaves an empty title.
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

namespace pelmo {
namespace {

// The paths and addresses a box keeps on one line, without the sentence's
// own punctuation around them.
TEST(PathRuns, FindsPathsAndAddressesButNotTheirPunctuation) {
  const struct {
    std::string text;
    std::vector<std::string> paths;
  } cases[] = {
      {"原因：com2 (/dev/ttyS1) 不存在。", {"/dev/ttyS1"}},
      {"/dev/serial/by-id/usb-FTDI_A1-if00-port0 属于用户 root、用户组 dialout",
       {"/dev/serial/by-id/usb-FTDI_A1-if00-port0"}},
      {"COM3 (tcp://10.1.2.3:4001): cannot connect.", {"tcp://10.1.2.3:4001"}},
      {"com5 (\\\\.\\COM5) 不存在", {"\\\\.\\COM5"}},
      {"/home/ana/.config/zavo/ports.conf is a symbolic link; see /etc/zavo/ports.conf.",
       {"/home/ana/.config/zavo/ports.conf", "/etc/zavo/ports.conf"}},
      {"处理：请选择 com1 至 com10 中的串口。", {}},
      {"a/b and 1/2", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    // Runs are measured in bytes, not characters: in the first case 原因： takes 9 bytes and "com2 ("
    // 6, so the path starts at 15 with length 10.
    for (const TextRun& run : PathRuns(c.text)) found.push_back(c.text.substr(run.start, run.length));
    EXPECT_EQ(found, c.paths) << c.text;
  }
}

}  // namespace
}  // namespace pelmo
