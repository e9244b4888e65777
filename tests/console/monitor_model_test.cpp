#include "monitor_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pcapng.h"

namespace pelmo {
namespace {

using testing::ElementsAre;

// Records what the model told its window.
class RecordingObserver : public MonitorObserver {
 public:
  explicit RecordingObserver(const MonitorModel& model) : model_(model) {}
  // Each change is told before it happens: the row count is still the old one.
  void WillAppend(std::size_t first, std::size_t count) override {
    events.push_back("append " + std::to_string(first) + "+" + std::to_string(count) + " of " + Rows());
  }
  void WillRemoveFromFront(std::size_t count) override {
    events.push_back("remove " + std::to_string(count) + " of " + Rows());
  }
  void WillReset() override { events.push_back("reset"); }
  void Changed() override { events.back() += " -> " + Rows(); }
  std::vector<std::string> events;

 private:
  std::string Rows() const { return std::to_string(model_.RowCount()); }
  const MonitorModel& model_;
};

// A frame for device address a, its last data byte n telling lines apart.
std::string Frame(uint8_t a, uint8_t n) {
  return std::string{'\xFF', '\x68', '\x03', '\x03', '\x68', static_cast<char>(a), '\x01', static_cast<char>(n),
                     '\x00', '\x16'};
}

void Trace(MonitorModel& model, int32_t kind, const std::string& bytes, int32_t accepted = 1, double at = 0,
           int32_t cause = ZAVO_CAUSE_NONE) {
  const ZavoTraceRecord record{
      kind, accepted, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), cause, 0, at};
  model.AddTrace(record);
}

// The last data byte of each shown row, or the event text.
std::vector<std::string> Shown(const MonitorModel& model) {
  std::vector<std::string> shown;
  for (std::size_t row = 0; row < model.RowCount(); ++row) {
    const MonitorLine& line = model.Line(row);
    shown.push_back(line.kind == MonitorLineKind::kLinkEvent ? line.event
                                                             : std::to_string(static_cast<uint8_t>(line.bytes[7])));
  }
  return shown;
}

TEST(MonitorModel, KeepsTheNewestLinesWhenFullAndTellsTheWindow) {
  MonitorModel model(3);
  RecordingObserver observer(model);
  model.SetObserver(&observer);
  for (uint8_t n = 1; n <= 5; ++n) Trace(model, ZAVO_TRACE_WRITE, Frame(0x65, n));
  EXPECT_THAT(Shown(model), ElementsAre("3", "4", "5"));
  EXPECT_EQ(model.Held(), 3u);
  EXPECT_THAT(observer.events,
              ElementsAre("append 0+1 of 0 -> 1", "append 1+1 of 1 -> 2", "append 2+1 of 2 -> 3", "remove 1 of 3 -> 2",
                          "append 2+1 of 2 -> 3", "remove 1 of 3 -> 2", "append 2+1 of 2 -> 3"));
}

TEST(MonitorModel, TheDefaultRingHoldsAHundredThousandLines) {
  MonitorModel model;
  EXPECT_EQ(model.Capacity(), 100000u);
  for (int i = 0; i < 100005; ++i) Trace(model, ZAVO_TRACE_DELIVERY, Frame(0x65, static_cast<uint8_t>(i)));
  EXPECT_EQ(model.RowCount(), 100000u);
  EXPECT_EQ(static_cast<uint8_t>(model.Line(0).bytes[7]), 5);
}

TEST(MonitorModel, FilterShowsOneAddressAndEveryLinkEvent) {
  MonitorModel model(4);
  RecordingObserver observer(model);
  model.SetObserver(&observer);
  Trace(model, ZAVO_TRACE_WRITE, Frame(0x65, 1));
  Trace(model, ZAVO_TRACE_WRITE, Frame(0x66, 2));
  model.AddLinkEvent("com3 已打开", 0);
  Trace(model, ZAVO_TRACE_DELIVERY, std::string("\x01\x02", 2));  // no frame, no address

  model.SetAddressFilter(0x66);
  EXPECT_THAT(Shown(model), ElementsAre("2", "com3 已打开"));
  EXPECT_EQ(observer.events.back(), "reset -> 2");

  // New lines pass the same filter; the oldest line, not shown, leaves the
  // ring without disturbing the rows.
  observer.events.clear();
  Trace(model, ZAVO_TRACE_WRITE, Frame(0x65, 3));
  Trace(model, ZAVO_TRACE_WRITE, Frame(0x66, 4));
  EXPECT_THAT(Shown(model), ElementsAre("com3 已打开", "4"));
  EXPECT_THAT(observer.events, ElementsAre("remove 1 of 2 -> 1", "append 1+1 of 1 -> 2"));

  model.SetAddressFilter(std::nullopt);
  EXPECT_EQ(model.RowCount(), 4u);
}

TEST(MonitorModel, PauseDropsFramesButKeepsLinkEventsAndClearEmptiesIt) {
  MonitorModel model(3);
  Trace(model, ZAVO_TRACE_WRITE, Frame(0x65, 1));
  model.SetPaused(true);
  Trace(model, ZAVO_TRACE_WRITE, Frame(0x65, 2));
  model.AddLinkEvent("com3 已断开，正在重连…", 0);
  model.SetPaused(false);
  Trace(model, ZAVO_TRACE_WRITE, Frame(0x65, 3));
  EXPECT_THAT(Shown(model), ElementsAre("1", "com3 已断开，正在重连…", "3"));

  RecordingObserver observer(model);
  model.SetObserver(&observer);
  model.Clear();
  EXPECT_EQ(model.RowCount(), 0u);
  EXPECT_THAT(observer.events, ElementsAre("reset -> 0"));
  // After a clear the ring fills and wraps as a new one.
  for (uint8_t n = 10; n < 15; ++n) Trace(model, ZAVO_TRACE_WRITE, Frame(0x65, n));
  EXPECT_THAT(Shown(model), ElementsAre("12", "13", "14"));
}

TEST(MonitorModel, RowsMarkDirectionAndRefusedWrites) {
  MonitorModel model;
  const double at = 46378.0 + (5 * 3600 + 57 * 60 + 35.123) / 86400.0;
  Trace(model, ZAVO_TRACE_WRITE, std::string("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9), 1, at, ZAVO_CAUSE_ACK);
  Trace(model, ZAVO_TRACE_WRITE, std::string("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9), 0, at, ZAVO_CAUSE_ACK);
  Trace(model, ZAVO_TRACE_DELIVERY, std::string("\x00", 1), 1, at);
  Trace(model, ZAVO_TRACE_OUTCOME, std::string("\x00", 1), 0, at, ZAVO_OUTCOME_SHORT);
  // Queued, then lost with the line: not shown as gone out.
  Trace(model, ZAVO_TRACE_WRITE, std::string("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9), 0, at, ZAVO_CAUSE_DROPPED);
  // The line's echo of the acknowledgement: keypad 1's recall byte for
  // byte, shown as the library's own.
  Trace(model, ZAVO_TRACE_DELIVERY, std::string("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9), 0, at, ZAVO_CAUSE_ECHO);
  const MonitorRow written = model.Row(0);
  EXPECT_EQ(written.time, "05:57:35.123");
  EXPECT_EQ(written.direction, "发");
  EXPECT_EQ(written.hex, "FF 68 02 02 68 65 01 66 16");
  // The meaning says why the library wrote it.
  EXPECT_EQ(written.meaning, "呼叫器1 应答 (地址101); 回应其报文; 校验正确");
  EXPECT_EQ(model.Row(1).direction, "发(未发出)");
  EXPECT_EQ(model.Row(2).direction, "收");
  EXPECT_EQ(model.Row(2).meaning, "非报文; 短数据: 重发显示");
  EXPECT_EQ(model.Row(3).direction, "发(已丢弃)");
  EXPECT_EQ(model.Row(3).meaning, "呼叫器1 应答 (地址101); 线路断开, 未发出; 校验正确");
  EXPECT_EQ(model.Row(4).direction, "收(回声)");
  EXPECT_EQ(model.Row(4).meaning, "呼叫器1 应答 (地址101); 线路回声: 本库自己发出的字节, 不处理; 校验正确");
}

TEST(MonitorModel, ExportsTextAndCsv) {
  MonitorModel model;
  const double at = 46378.0 + 0.5;  // 2026-12-22 12:00
  Trace(model, ZAVO_TRACE_DELIVERY, std::string("\x01\x02", 2), 1, at);
  Trace(model, ZAVO_TRACE_OUTCOME, std::string("\x01\x02", 2), 0, at, ZAVO_OUTCOME_SHORT);
  model.AddLinkEvent("com3 打开失败: No such device, \"COM3\"", at);

  EXPECT_EQ(model.ExportText(),
            "2026-12-22 12:00:00.000\t收\t01 02\t非报文; 短数据: 重发显示\r\n"
            "2026-12-22 12:00:00.000\t事件\t\tcom3 打开失败: No such device, \"COM3\"\r\n");
  EXPECT_EQ(model.ExportCsv(),
            "\xEF\xBB\xBF时间,方向,字节,含义\r\n"
            "2026-12-22 12:00:00.000,收,01 02,非报文; 短数据: 重发显示\r\n"
            "2026-12-22 12:00:00.000,事件,,\"com3 打开失败: No such device, \"\"COM3\"\"\"\r\n");
  const std::vector<std::size_t> selection{1};
  EXPECT_EQ(model.ExportText(&selection),
            "2026-12-22 12:00:00.000\t事件\t\tcom3 打开失败: No such device, \"COM3\"\r\n");
}

// The capture holds the shown frames, each a packet, and no link event.
TEST(MonitorModel, ExportsTheShownFramesAsACapture) {
  MonitorModel model;
  model.SetSource("COM3", "/dev/ttyUSB0", "host's library 1.2.0");
  const auto trace = [&](int32_t kind, const std::string& bytes, int32_t accepted, int32_t cause, int64_t ns) {
    const ZavoTraceRecord record{
        kind, accepted, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), cause,
        ns,   46378.5};
    model.AddTrace(record);
  };
  trace(ZAVO_TRACE_DELIVERY, Frame(0x65, 1), 1, ZAVO_CAUSE_NONE, 1'000);
  model.AddLinkEvent("com3 已打开", 46378.5);
  trace(ZAVO_TRACE_WRITE, Frame(0x65, 2), 0, ZAVO_CAUSE_ACK, 2'500);
  trace(ZAVO_TRACE_WRITE, Frame(0x66, 3), 1, ZAVO_CAUSE_COMMAND, 3'000);
  model.SetAddressFilter(0x65);

  const std::string file = model.ExportPcapng(46378.5, 5'000'000'000);
  const auto u32 = [&](std::size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, file.data() + at, 4);  // the writer's order is this machine's (little-endian)
    return v;
  };
  struct Block {
    uint32_t type;
    std::size_t at;
  };
  std::vector<Block> blocks;
  for (std::size_t at = 0; at + 12 <= file.size(); at += u32(at + 4)) blocks.push_back({u32(at), at});
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].type, zavo::pcapng::kSectionHeaderType);
  EXPECT_NE(file.find("port COM3, device /dev/ttyUSB0, saved by Pelmo "), std::string::npos);
  EXPECT_NE(file.find(", host's library 1.2.0"), std::string::npos);
  EXPECT_EQ(blocks[1].type, zavo::pcapng::kInterfaceType);
  const struct {
    int64_t ns;
    std::string header;
    std::string bytes;
  } packets[] = {
      {5'000'000'000, std::string("\x01\x03\x00\x00", 4), Frame(0x65, 1)},
      // A refused write keeps its own time, 1.5 us later, and says so.
      {5'000'001'500, std::string("\x01\x00\x02\x00", 4), Frame(0x65, 2)},
  };
  for (std::size_t i = 0; i < std::size(packets); ++i) {
    const std::size_t at = blocks[2 + i].at;
    EXPECT_EQ(blocks[2 + i].type, zavo::pcapng::kEnhancedPacketType);
    const int64_t ns = (static_cast<int64_t>(u32(at + 12)) << 32) | u32(at + 16);
    EXPECT_NEAR(static_cast<double>(ns), static_cast<double>(packets[i].ns), 1.0) << i;
    EXPECT_EQ(file.substr(at + 28, 4), packets[i].header) << i;
    EXPECT_EQ(file.substr(at + 32, packets[i].bytes.size()), packets[i].bytes) << i;
  }
}

// The table counts what the line carried: frames while paused too, no
// write the port refused, and it starts again with 清空.
TEST(MonitorModel, StatisticsCountTheLineNotTheList) {
  MonitorModel model;
  const uint64_t start = model.StatsVersion();
  Trace(model, ZAVO_TRACE_DELIVERY, Frame(0x65, 1));
  model.SetPaused(true);
  Trace(model, ZAVO_TRACE_DELIVERY, Frame(0x65, 2));
  Trace(model, ZAVO_TRACE_WRITE, Frame(0x65, 3), 0);
  EXPECT_EQ(model.RowCount(), 1u);
  ASSERT_EQ(model.Stats().devices().count(0x65), 1u);
  EXPECT_EQ(model.Stats().devices().at(0x65).framesIn, 2);
  EXPECT_EQ(model.Stats().devices().at(0x65).framesOut, 0);
  EXPECT_EQ(model.StatsVersion(), start + 2);
  model.Clear();
  EXPECT_TRUE(model.Stats().devices().empty());
  EXPECT_NE(model.StatsVersion(), start + 2);
}

}  // namespace
}  // namespace pelmo

namespace pelmo {
namespace {

// A live delivery says nothing of its outcome until the library tells it,
// then what the library did, also a refused repeat.
TEST(MonitorModel, ADeliveryIsNamedByTheOutcomeTheLibraryTold) {
  const std::string recall("\xFF\x68\x02\x02\x68\x66\x01\x67\x16", 9);
  struct Row {
    int32_t outcome;
    const char* meaning;
  };
  const Row rows[] = {
      {0, "呼叫器2 重呼 (地址102); 校验正确"},
      {ZAVO_OUTCOME_REPORTED, "呼叫器2 重呼 (地址102); 上报呼叫器2 类型13; 校验正确"},
      {ZAVO_OUTCOME_REFUSED, "呼叫器2 重呼 (地址102); 3.5秒内的重复, 已拒绝, 不上报; 校验正确"},
  };
  for (const Row& row : rows) {
    MonitorModel model;
    Trace(model, ZAVO_TRACE_DELIVERY, recall, 1, 46378.5);
    Trace(model, ZAVO_TRACE_WRITE, std::string("\xFF\x68\x02\x02\x68\x66\x01\x67\x16", 9), 1, 46378.5, ZAVO_CAUSE_ACK);
    // An outcome for other bytes names no row.
    Trace(model, ZAVO_TRACE_OUTCOME, std::string("\x01\x02", 2), 0, 46378.5, ZAVO_OUTCOME_SHORT);
    if (row.outcome != 0) Trace(model, ZAVO_TRACE_OUTCOME, recall, 0, 46378.5, row.outcome);
    ASSERT_EQ(model.RowCount(), 2U);
    EXPECT_EQ(model.Row(0).meaning, row.meaning) << row.outcome;
  }
}

// The console's own com1 and an attached host's com2 in one ring: each row
// keeps its line, the lines show only while two are held (the ring's oldest
// going takes the first line with it), the line filter and the address
// filter apply together, and clearing keeps the ports that stay open.
TEST(MonitorModel, RowsKeepTheirLineAndTheLineFilterPicksOne) {
  MonitorModel model(5);
  RecordingObserver observer(model);
  model.SetObserver(&observer);
  const auto host = [&](const std::string& bytes) {
    const ZavoTraceRecord record{ZAVO_TRACE_DELIVERY,
                                 1,
                                 reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size()),
                                 ZAVO_CAUSE_NONE,
                                 0,
                                 0};
    model.AddTrace(record, MonitorSide::kHost);
  };
  model.SetSource("COM1", "/dev/ttyUSB0", {});
  Trace(model, ZAVO_TRACE_DELIVERY, Frame(0x65, 1));
  Trace(model, ZAVO_TRACE_DELIVERY, Frame(0x66, 2));
  EXPECT_FALSE(model.SeveralLines());

  model.SetSource(MonitorSide::kHost, "COM2", "/dev/ttyUSB1", "host's library 1.2.0");
  observer.events.clear();
  host(Frame(0x65, 3));
  // The second line changes every row's columns: the window redraws all.
  EXPECT_THAT(observer.events, ElementsAre("append 2+1 of 2 -> 3", "reset -> 3"));
  model.AddLinkEvent("已从主机的com2分离", 0, 0, MonitorSide::kHost);
  Trace(model, ZAVO_TRACE_DELIVERY, Frame(0x65, 4));
  EXPECT_TRUE(model.SeveralLines());
  std::vector<std::string> lines;
  for (std::size_t row = 0; row < model.RowCount(); ++row) lines.push_back(model.LineCaption(model.Line(row).source));
  EXPECT_THAT(lines, ElementsAre("本机 com1", "本机 com1", "主机 com2", "主机 com2", "本机 com1"));

  const struct {
    std::optional<std::size_t> line;
    std::optional<uint8_t> address;
    std::vector<std::string> shown;
  } filters[] = {
      {1, std::nullopt, {"3", "已从主机的com2分离"}},
      {0, std::nullopt, {"1", "2", "4"}},
      {0, 0x65, {"1", "4"}},
      {1, 0x66, {"已从主机的com2分离"}},
      {std::nullopt, 0x65, {"1", "3", "已从主机的com2分离", "4"}},
  };
  for (const auto& f : filters) {
    model.SetLineFilter(f.line);
    model.SetAddressFilter(f.address);
    EXPECT_EQ(Shown(model), f.shown);
  }
  model.SetLineFilter(std::nullopt);
  model.SetAddressFilter(std::nullopt);

  // The text copy says each row's line.
  EXPECT_NE(model.ExportText().find("\t主机 com2\t收\t"), std::string::npos);
  EXPECT_EQ(model.ExportCsv().rfind("\xEF\xBB\xBF时间,线路,方向,字节,含义\r\n", 0), 0u);

  // Four more of com1's: com2's rows leave the ring, one line again.
  for (uint8_t n = 5; n <= 8; ++n) Trace(model, ZAVO_TRACE_DELIVERY, Frame(0x65, n));
  EXPECT_FALSE(model.SeveralLines());
  EXPECT_EQ(model.ExportText().find("本机"), std::string::npos);

  // 清空 forgets the lines; com1 and the host's com2 are the sides' again.
  model.Clear();
  host(Frame(0x65, 9));
  Trace(model, ZAVO_TRACE_DELIVERY, Frame(0x65, 10));
  ASSERT_EQ(model.Sources().size(), 2u);
  EXPECT_EQ(model.LineCaption(model.Line(0).source), "主机 com2");
  EXPECT_EQ(model.LineCaption(model.Line(1).source), "本机 com1");
  EXPECT_EQ(model.Stats(model.Line(0).source).devices().at(0x65).framesIn, 1);
  EXPECT_EQ(model.Stats(model.Line(1).source).devices().at(0x65).framesIn, 1);

  // Paused, the host's frames show no row but are counted, in its own table.
  model.Clear();
  Trace(model, ZAVO_TRACE_DELIVERY, Frame(0x65, 11));
  model.SetPaused(true);
  host(Frame(0x65, 12));
  EXPECT_FALSE(model.SeveralLines());
  EXPECT_EQ(model.LinesCounted().size(), 2u);
  EXPECT_EQ(model.Stats().devices().at(0x65).framesIn, 1);
}

}  // namespace
}  // namespace pelmo
