// The monitor's controls as both toolkits' windows hand them over: by the
// control's name, against a view that records what the window was told.
#include "monitor_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_tap.h"
#include "form_design.h"
#include "monitor_texts.h"
#include "pcapng.h"
#include "pcapng_read.h"
#include "protocol.h"

namespace pelmo {
namespace {

using testing::ElementsAre;

class FakeMonitorView : public MonitorView {
 public:
  void SetPauseCaption(std::string_view caption) override { pauseCaption = caption; }
  std::string FilterText() const override { return filter; }
  std::vector<std::size_t> SelectedRows() const override { return selected; }
  void CopyToClipboard(const std::string& text) override { clipboard = text; }
  std::optional<MonitorSaveChoice> AskSavePath() override { return saveChoice; }
  bool ConfirmReplace(const std::string& path) override {
    replaceAsked.push_back(path);
    return replaceAnswer;
  }
  std::optional<std::string> AskCapturePath() override { return capturePath; }
  void ShowError(std::string_view caption, const std::string& text) override {
    errors.push_back(std::string(caption) + ": " + text);
  }
  void SetTitle(const std::string& text) override { title = text; }
  void SetAttachCaption(std::string_view caption) override { attachCaption = caption; }
  std::optional<std::size_t> AskAttachPort(const std::vector<AttachCandidate>& candidates) override {
    offered.clear();
    for (const AttachCandidate& c : candidates) offered.push_back(c.name);
    return attachChoice;
  }
  void ShowStats(bool shown) override { statsShown.push_back(shown); }
  void StatsChanged() override { ++statsRedrawn; }
  void ShowLines(bool shown, const std::vector<std::string>& choices, std::size_t chosen) override {
    linesShown = shown;
    lineChoices = choices;
    lineChoice = chosen;
  }
  std::size_t LineChoice() const override { return lineChoice; }

  std::string pauseCaption;
  std::string filter;
  std::vector<std::size_t> selected;
  std::string clipboard;
  std::optional<MonitorSaveChoice> saveChoice;
  std::vector<std::string> replaceAsked;
  bool replaceAnswer = true;
  std::optional<std::string> capturePath;
  std::vector<std::string> errors;
  std::string title{kMonitorCaption};  // as the window makes it
  std::string attachCaption;
  std::vector<std::string> offered;
  std::optional<std::size_t> attachChoice;
  std::vector<bool> statsShown;
  int statsRedrawn = 0;
  bool linesShown = false;
  std::vector<std::string> lineChoices;
  std::size_t lineChoice = 0;
};

// A call from device address a.
std::string Call(uint8_t a) {
  return zavo::protocol::KeyFrame(a, zavo::protocol::kArgCall);
}

class MonitorControllerTest : public testing::Test {
 protected:
  void Deliver(uint8_t address) {
    const std::string bytes = Call(address);
    const ZavoTraceRecord record{ZAVO_TRACE_DELIVERY,
                                 1,
                                 reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size()),
                                 ZAVO_CAUSE_NONE,
                                 0,
                                 46378.5};
    model.AddTrace(record);
    ZavoTraceRecord outcome = record;  // what the library did, after handling
    outcome.kind = ZAVO_TRACE_OUTCOME;
    outcome.cause = ZAVO_OUTCOME_REPORTED;
    model.AddTrace(outcome);
  }
  std::vector<std::string> Meanings() const {
    std::vector<std::string> shown;
    for (std::size_t row = 0; row < controller.RowCount(); ++row) shown.push_back(controller.Cell(row, 3));
    return shown;
  }

  MonitorModel model;
  FakeMonitorView view;
  MonitorController controller{model, view};
};

TEST_F(MonitorControllerTest, ColumnsAndCells) {
  ASSERT_EQ(MonitorController::ColumnCount(), kMonitorColumns.size());
  EXPECT_EQ(MonitorController::ColumnCaption(3), "含义");
  Deliver(0x66);
  EXPECT_EQ(controller.Cell(0, 0), "12:00:00.000");
  EXPECT_EQ(controller.Cell(0, 1), "收");
  EXPECT_EQ(controller.Cell(0, 2), "FF 68 03 03 68 66 01 0C 73 16");
  EXPECT_EQ(controller.Cell(0, 3), "呼叫器2 呼叫 (地址102); 上报呼叫器2 类型12; 校验正确");
  EXPECT_EQ(controller.Cell(1, 0), "");  // past the last row
}

TEST_F(MonitorControllerTest, PauseStopsTheFramesAndSaysSo) {
  controller.ControlEvent("Button1");
  EXPECT_EQ(view.pauseCaption, kMonitorResumeCaption);
  Deliver(0x65);
  EXPECT_EQ(controller.RowCount(), 0u);
  controller.ControlEvent("Button1");
  EXPECT_EQ(view.pauseCaption, kMonitorControls[0].caption);
  Deliver(0x65);
  EXPECT_EQ(controller.RowCount(), 1u);
  controller.ControlEvent("Button2");  // 清空
  EXPECT_EQ(controller.RowCount(), 0u);
}

TEST_F(MonitorControllerTest, TheAddressFilterTakesWhatTheEditHolds) {
  Deliver(0x65);
  Deliver(0x66);
  const struct {
    std::string text;
    std::size_t rows;
  } cases[] = {{"102", 1}, {"0x65", 1}, {"7", 0}, {"", 2}, {"abc", 2}, {"256", 2}, {"-1", 2}};
  for (const auto& c : cases) {
    view.filter = c.text;
    controller.ControlEvent("Edit1");
    EXPECT_EQ(controller.RowCount(), c.rows) << c.text;
  }
}

TEST_F(MonitorControllerTest, CopyTakesTheSelectionInOrderOrEverything) {
  Deliver(0x65);
  Deliver(0x66);
  Deliver(0x67);
  view.selected = {2, 0};
  controller.ControlEvent("Button3");
  const std::vector<std::size_t> inOrder{0, 2};
  EXPECT_EQ(view.clipboard, model.ExportText(&inOrder));
  view.selected.clear();
  controller.ControlEvent("Button3");
  EXPECT_EQ(view.clipboard, model.ExportText());
}

TEST_F(MonitorControllerTest, SaveGivesANameWithoutExtensionTheChosenTypes) {
  Deliver(0x65);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pelmo-monitor-controller-test";
  std::filesystem::create_directories(dir);
  using Type = MonitorSaveType;
  const struct {
    std::string name;
    Type type;
    std::string written;
  } cases[] = {{"line", Type::kCsv, "line.csv"},
               {"line", Type::kText, "line.txt"},
               {"day.log", Type::kCsv, "day.log"},
               {"line", Type::kPcapng, "line.pcapng"},
               {"LINE.PCAPNG", Type::kText, "LINE.PCAPNG"}};
  for (const auto& c : cases) {
    std::filesystem::remove(dir / c.written);
    view.saveChoice = MonitorSaveChoice{(dir / c.name).string(), c.type};
    controller.ControlEvent("Button4");
    std::ifstream file(dir / c.written, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    if (c.written.ends_with(".pcapng") || c.written.ends_with(".PCAPNG")) {
      // A capture by the file's name, whatever type the dialog showed; its
      // times come from now, so only its make-up is compared here.
      EXPECT_EQ(content.str().substr(0, 4), "\x0A\x0D\x0D\x0A") << c.written;
      EXPECT_EQ(content.str().size(), model.ExportPcapng(0, 0).size()) << c.written;
    } else {
      EXPECT_EQ(content.str(), c.written.ends_with(".csv") ? model.ExportCsv() : model.ExportText()) << c.written;
    }
  }
  EXPECT_TRUE(view.errors.empty());
  // A place that cannot be written is said in the monitor's error box.
  view.saveChoice = MonitorSaveChoice{(dir / "missing" / "line.txt").string(), Type::kText};
  controller.ControlEvent("Button4");
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_THAT(view.errors[0], testing::StartsWith(std::string(kMonitorCaption) + ": "));
  // Cancelling the dialog writes nothing.
  view.saveChoice.reset();
  controller.ControlEvent("Button4");
  EXPECT_EQ(view.errors.size(), 1u);
  std::filesystem::remove_all(dir);
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// A bare name gains the type's extension after the dialog: the question
// about replacing names the file that is written, and a no keeps it.
TEST_F(MonitorControllerTest, SaveAsksAboutReplacingTheNameItWrites) {
  Deliver(0x65);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pelmo-monitor-replace-test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "line.csv") << "kept";
  view.saveChoice = MonitorSaveChoice{(dir / "line").string(), MonitorSaveType::kCsv};
  view.replaceAnswer = false;
  controller.ControlEvent("Button4");
  EXPECT_THAT(view.replaceAsked, ElementsAre((dir / "line.csv").string()));
  EXPECT_EQ(ReadAll(dir / "line.csv"), "kept");
  // Yes replaces it; a new name asks nothing.
  view.replaceAnswer = true;
  controller.ControlEvent("Button4");
  EXPECT_EQ(ReadAll(dir / "line.csv"), model.ExportCsv());
  view.saveChoice = MonitorSaveChoice{(dir / "other").string(), MonitorSaveType::kText};
  controller.ControlEvent("Button4");
  EXPECT_EQ(view.replaceAsked.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir / "other.txt"));
  EXPECT_TRUE(view.errors.empty());
  std::filesystem::remove_all(dir);
}

TEST(MonitorLayout, TheListsShareTheWindowAsDesigned) {
  const struct {
    int width, height;
    bool stats;
    ControlRect frames, statsList, legend;
  } cases[] = {
      {kMonitorClientWidth, kMonitorClientHeight, false, {8, 40, 624, 352}, {640, 40, 0, 352}, {}},
      // The legend's line comes off the bottom of the statistics.
      {kMonitorClientWidthWithStats,
       kMonitorClientHeight,
       true,
       {8, 40, 624, 352},
       {640, 40, 576, 334},
       {640, 378, 576, 14}},
      // A larger window widens the frame list; the statistics keep
      // their width at the right edge.
      {1400, 500, true, {8, 40, 800, 452}, {816, 40, 576, 434}, {816, 478, 576, 14}},
      {900, 300, false, {8, 40, 884, 252}, {900, 40, 0, 252}, {}},
      // Too narrow for both: the frame list gives way first, nothing goes
      // below zero.
      {300, 30, true, {8, 40, 0, 0}, {16, 40, 276, 0}, {16, 26, 276, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.stats ? " with stats" : ""));
    const MonitorLayout layout = LayOutMonitor(c.width, c.height, c.stats);
    const auto same = [](const ControlRect& a, const ControlRect& b) {
      return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
    };
    EXPECT_TRUE(same(layout.frames, c.frames)) << layout.frames.left << "," << layout.frames.width;
    if (c.stats) {
      EXPECT_TRUE(same(layout.stats, c.statsList)) << layout.stats.left << "," << layout.stats.height;
      EXPECT_TRUE(same(layout.legend, c.legend)) << layout.legend.left << "," << layout.legend.top;
    }
  }
}

// The statistics view against a line with a good keypad, one whose frames
// fail the check byte, a refused repeat and noise.
TEST_F(MonitorControllerTest, TheStatisticsShowWhatFailsAtAGlance) {
  const auto add = [&](int32_t kind, int32_t cause, const std::string& bytes, double at, int32_t accepted = 1) {
    const ZavoTraceRecord record{
        kind, accepted, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), cause,
        0,    at};
    model.AddTrace(record);
  };
  const double noon = 46378.5;
  const double second = 1.0 / 86'400;
  std::string badRecall = zavo::protocol::RecallFrame(102);
  badRecall[7] = '\x00';
  add(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, zavo::protocol::RecallFrame(101), noon);
  add(ZAVO_TRACE_WRITE, ZAVO_CAUSE_ACK, zavo::protocol::AckFrame(101), noon + second);
  add(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, zavo::protocol::RecallFrame(101), noon + 2 * second);
  add(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, badRecall, noon + 3 * second);
  add(ZAVO_TRACE_WRITE, ZAVO_CAUSE_REFUSED, zavo::protocol::ClearNumberFrame(103, 0), noon + 4 * second);
  // A write the port refused never reached the line: not counted.
  add(ZAVO_TRACE_WRITE, ZAVO_CAUSE_COMMAND, zavo::protocol::ClearNumberFrame(104, 0), noon + 5 * second, 0);
  add(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, "\xFF\x68\x02", noon + 6 * second);
  // The line's echo of the library's own frames is no device's, and says
  // the line echoes.
  add(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_ECHO, zavo::protocol::AckFrame(101), noon + 1.5 * second, 0);
  add(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_ECHO, zavo::protocol::ClearNumberFrame(103, 0), noon + 4.5 * second, 0);

  controller.ControlEvent("Button6");
  EXPECT_THAT(view.statsShown, ElementsAre(true));
  EXPECT_EQ(view.statsRedrawn, 1);
  ASSERT_EQ(MonitorController::StatsColumnCount(), kStatsColumns.size());
  const struct {
    std::vector<std::string> cells;
    StatsMark mark;
  } rows[] = {
      {{"101", "呼叫器1", "2", "1", "2", "0", "0", "0", "12:00:00.000", "12:00:02.000"}, StatsMark::kNone},
      {{"102", "呼叫器2", "1", "0", "1", "0", "0", "1", "12:00:03.000", "12:00:03.000"}, StatsMark::kFault},
      {{"103", "呼叫器3", "0", "1", "0", "0", "1", "0", "12:00:04.000", "12:00:04.000"}, StatsMark::kWarning},
      // One delivery in four was noise: a noisy line.
      {{"", "短帧 (噪声)", "1", "", "", "", "", "", "12:00:06.000", "12:00:06.000"}, StatsMark::kFault},
      {{"", "线路回声 (已丢弃)", "2", "", "", "", "", "", "12:00:01.500", "12:00:04.500"}, StatsMark::kWarning},
  };
  ASSERT_EQ(controller.StatsRowCount(), std::size(rows));
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < MonitorController::StatsColumnCount(); ++c) cells.push_back(controller.StatsCell(r, c));
    EXPECT_EQ(cells, rows[r].cells) << "row " << r;
    EXPECT_EQ(controller.StatsRowMark(r), rows[r].mark) << "row " << r;
  }

  // The window redraws only when a frame was counted, paused or not.
  controller.Tick();
  EXPECT_EQ(view.statsRedrawn, 1);
  controller.ControlEvent("Button1");  // 暂停
  add(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, zavo::protocol::RecallFrame(101), noon + 7 * second);
  controller.Tick();
  EXPECT_EQ(view.statsRedrawn, 2);
  EXPECT_EQ(controller.StatsCell(0, 2), "3");
  // Hidden, the table costs nothing; 清空 starts it anew.
  controller.ControlEvent("Button6");
  EXPECT_THAT(view.statsShown, ElementsAre(true, false));
  add(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, zavo::protocol::RecallFrame(101), noon + 8 * second);
  controller.Tick();
  EXPECT_EQ(view.statsRedrawn, 2);
  controller.ControlEvent("Button2");
  controller.ControlEvent("Button6");
  ASSERT_EQ(controller.StatsRowCount(), 1u);
  EXPECT_EQ(controller.StatsCell(0, 2), "0");
  EXPECT_EQ(controller.StatsRowMark(0), StatsMark::kNone);
}

TEST_F(MonitorControllerTest, ACaptureIsShownReadOnlyWithItsStatisticsUntilCleared) {
  Deliver(0x66);
  // A packet only points at its bytes: they outlive it here.
  const std::string recallBytes = zavo::protocol::RecallFrame(101);
  const std::string ackBytes = zavo::protocol::AckFrame(101);
  zavo::pcapng::Packet recall;
  recall.epochNs = 1'790'000'000'000'000'000;
  recall.fromDevices = true;
  recall.bytes = recallBytes;
  zavo::pcapng::Packet ack;
  ack.epochNs = recall.epochNs + 2'000'000;
  ack.cause = ZAVO_CAUSE_ACK;
  ack.bytes = ackBytes;
  const std::string file = zavo::pcapng::SectionStart({"port COM3", "zavo", "COM3"}) +
                           zavo::pcapng::PacketBlock(recall) + zavo::pcapng::PacketBlock(ack);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pelmo-monitor-capture-test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "branch.pcapng", std::ios::binary) << file;
  view.capturePath = (dir / "branch.pcapng").string();
  controller.ControlEvent("Button7");
  EXPECT_TRUE(view.errors.empty()) << view.errors[0];
  EXPECT_EQ(view.title, "报文监视 - 抓包 branch.pcapng（COM3），只读");
  ASSERT_EQ(controller.RowCount(), 2u);
  EXPECT_EQ(controller.Cell(0, 1), "收");
  EXPECT_EQ(controller.Cell(1, 1), "发");
  EXPECT_EQ(controller.Cell(1, 2), "FF 68 02 02 68 65 01 66 16");
  EXPECT_EQ(controller.Cell(1, 3), "呼叫器1 应答 (地址101); 回应其报文; 校验正确");
  // The frames keep their distance in time.
  const std::string first = controller.Cell(0, 0);
  const std::string second = controller.Cell(1, 0);
  EXPECT_EQ(std::stoi(second.substr(9)) - std::stoi(first.substr(9)) + (second.substr(9) < first.substr(9) ? 1000 : 0),
            2);
  controller.ControlEvent("Button6");
  // The capture's devices: keypad 1 recalled once and was answered.
  ASSERT_GE(controller.StatsRowCount(), 1u);
  std::vector<std::string> cells;
  for (std::size_t c = 0; c < 5; ++c) cells.push_back(controller.StatsCell(0, c));
  EXPECT_THAT(cells, ElementsAre("101", "呼叫器1", "1", "1", "1"));
  // Read only: the console's own line does not mix in.
  Deliver(0x66);
  EXPECT_EQ(controller.RowCount(), 2u);
  // 清空 brings the line back.
  controller.ControlEvent("Button2");
  EXPECT_EQ(view.title, kMonitorCaption);
  Deliver(0x66);
  EXPECT_EQ(controller.RowCount(), 1u);

  // A file that is no capture of the line is said, and changes nothing.
  std::ofstream(dir / "notes.pcapng", std::ios::binary) << "the counter's notes";
  view.capturePath = (dir / "notes.pcapng").string();
  controller.ControlEvent("Button7");
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_THAT(view.errors[0], testing::HasSubstr("无法打开抓包 notes.pcapng。\nnot a pcapng file"));
  EXPECT_THAT(view.errors[0], testing::HasSubstr(std::string(kCaptureRemedy)));
  EXPECT_EQ(controller.RowCount(), 1u);
  EXPECT_EQ(view.title, kMonitorCaption);
  std::filesystem::remove_all(dir);
}

// Below address 100 the statistics name a device by what its frames showed:
// a prompt makes an evaluator, the library's greeting a new caller; an
// answer alone could be either.
TEST_F(MonitorControllerTest, TheStatisticsNameEvaluatorsAndNewCallers) {
  const auto add = [&](int32_t kind, int32_t cause, const std::string& bytes) {
    const ZavoTraceRecord record{
        kind, 1, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), cause, 0, 46378.5};
    model.AddTrace(record);
  };
  add(ZAVO_TRACE_WRITE, ZAVO_CAUSE_COMMAND, zavo::protocol::EvaluatePromptFrame(2));
  add(ZAVO_TRACE_WRITE, ZAVO_CAUSE_NEW_CALLER, zavo::protocol::AckFrame(5));
  add(ZAVO_TRACE_WRITE, ZAVO_CAUSE_NONE, zavo::protocol::AckFrame(7));  // as the sniffer hears it
  add(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, zavo::protocol::RecallFrame(112));
  controller.ControlEvent("Button6");
  std::vector<std::string> names;
  for (std::size_t r = 0; r < controller.StatsRowCount(); ++r) names.push_back(controller.StatsCell(r, 1));
  EXPECT_THAT(names, ElementsAre("评价器2", "新呼叫器5", "评价器7或新呼叫器7", "呼叫器12", "短帧 (噪声)"));
}

// The save dialog's proposal: the date and time in the name, the type
// saved last (text until something was saved).
TEST_F(MonitorControllerTest, SaveProposesTheDateAndTheLastType) {
  const double christmasNoon = 46381.5 + 5.0 / 1440;  // 2026-12-25 12:05
  EXPECT_EQ(controller.ProposedSave(christmasNoon).path, "报文-20261225-1205.txt");
  EXPECT_EQ(controller.ProposedSave(christmasNoon).type, MonitorSaveType::kText);
  EXPECT_EQ(MonitorController::ProposedFileName(christmasNoon, MonitorSaveType::kCsv), "报文-20261225-1205.csv");
  EXPECT_EQ(MonitorController::ProposedFileName(christmasNoon, MonitorSaveType::kPcapng), "报文-20261225-1205.pcapng");
}

class MonitorAttachTest : public MonitorControllerTest {
 protected:
  testing_tap::Line line;
  HostAttachment host{line.Tap()};
  MonitorController attached{model, view, &host};
};

TEST_F(MonitorAttachTest, AttachingShowsTheHostsLineReadOnlyUntilDetached) {
  line.published = {"COM2", "COM3"};
  line.Hello("COM3", "/dev/ttyUSB0");
  line.Record(ZAVO_TRACE_WRITE, ZAVO_CAUSE_COMMAND, zavo::protocol::DisplayFrame(101, 5, 123), 46378.5, 10);
  line.Record(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, zavo::protocol::RecallFrame(101), 46378.5, 20);
  view.attachChoice = 1;
  attached.ControlEvent("Button5");
  EXPECT_THAT(view.offered, ElementsAre("com2", "com3"));
  EXPECT_THAT(line.connects, ElementsAre("COM3"));
  EXPECT_EQ(view.title, "报文监视 - 主机的com3（/dev/ttyUSB0），只读");
  EXPECT_EQ(view.attachCaption, kDetachCaption);
  EXPECT_EQ(host.Port(), 3);
  EXPECT_THAT(Meanings(), ElementsAre("已附加到主机的com3（/dev/ttyUSB0），只读",
                                      testing::HasSubstr("显示: 等待05 号码0123 (地址101); 主机命令"),
                                      testing::HasSubstr("呼叫器1 重呼 (地址101)")));
  // Later records arrive on the window's beat.
  line.Record(ZAVO_TRACE_WRITE, ZAVO_CAUSE_ACK, zavo::protocol::AckFrame(101), 46378.5, 30);
  attached.Tick();
  EXPECT_EQ(controller.RowCount(), 4u);

  attached.ControlEvent("Button5");  // 分离
  EXPECT_FALSE(host.Port());
  EXPECT_EQ(view.title, kMonitorCaption);
  EXPECT_EQ(view.attachCaption, "附加到主机…");
  EXPECT_EQ(Meanings().back(), "已从主机的com3分离");
  line.Record(ZAVO_TRACE_WRITE, ZAVO_CAUSE_ACK, zavo::protocol::AckFrame(101), 46378.5, 40);
  attached.Tick();
  EXPECT_EQ(controller.RowCount(), 5u);
  EXPECT_TRUE(view.errors.empty());
}

TEST_F(MonitorAttachTest, WhatGoesWrongIsSaidAndLeavesTheMonitorAsItWas) {
  enum class Host { kNone, kRefusesUser, kNotATap, kGoneAtOnce, kConnectFails, kCancelled };
  const struct {
    Host host;
    std::string error;  // the monitor's error box; empty for none
    std::string event;  // the monitor's last line; empty for none
  } cases[] = {
      {Host::kNone, std::string(kNoHostPublishes), ""},
      {Host::kRefusesUser, "无法附加到主机的com3。\n原因：" + std::string(kAttachRefusedReason), ""},
      {Host::kNotATap, "无法附加到主机的com3。\n原因：" + std::string(kAttachNotTapReason), ""},
      {Host::kGoneAtOnce, "", "主机已关闭com3或停止了本窗口的监视"},
      {Host::kConnectFails, "无法附加到主机的com3。\n原因：the tap of COM3 is not this user's to read", ""},
      {Host::kCancelled, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.host));
    model.Clear();
    view.errors.clear();
    line = testing_tap::Line();
    view.attachChoice = c.host == Host::kCancelled ? std::nullopt : std::optional<std::size_t>(0);
    if (c.host != Host::kNone) line.published = {"COM3"};
    if (c.host == Host::kRefusesUser) line.Hello("COM3", "/dev/ttyS2", false);
    if (c.host == Host::kNotATap) line.pending = "HTTP/1.1 400\r\n";
    if (c.host == Host::kGoneAtOnce) line.alive = false;
    if (c.host == Host::kConnectFails) line.refusal = "the tap of COM3 is not this user's to read";
    attached.ControlEvent("Button5");
    if (c.error.empty()) {
      EXPECT_TRUE(view.errors.empty());
    } else {
      ASSERT_EQ(view.errors.size(), 1u);
      EXPECT_THAT(view.errors[0], testing::StartsWith(std::string(kMonitorCaption) + ": " + c.error));
      // Every failure to reach a host says what to do about it.
      EXPECT_THAT(view.errors[0], testing::HasSubstr("处理："));
    }
    if (!c.event.empty()) {
      EXPECT_EQ(Meanings().back(), c.event);
    }
    EXPECT_FALSE(host.Port());
    EXPECT_EQ(view.title, kMonitorCaption);
  }
}

// The console's own com1 and the host's com2 in one monitor: address 3 is
// an evaluator on com1 and a new caller greeted on com2. Each row says its
// line, the filter picks one, each line keeps its own table and the capture
// one interface per line.
TEST_F(MonitorAttachTest, TwoLinesStayApartInTheRowsTheTablesAndTheCapture) {
  const auto own = [&](int32_t kind, int32_t cause, const std::string& bytes) {
    const ZavoTraceRecord record{
        kind, 1, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), cause, 0, 46378.5};
    model.AddTrace(record);
  };
  model.SetSource("COM1", "/dev/ttyUSB0", {});
  model.AddLinkEvent("com1 已打开", 46378.5);
  own(ZAVO_TRACE_WRITE, ZAVO_CAUSE_COMMAND, zavo::protocol::EvaluatePromptFrame(3));
  own(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, zavo::protocol::EvaluatorAnswerFrame(3, 1));
  attached.Tick();
  // One line: no line column, no filter, the table as always.
  EXPECT_FALSE(view.linesShown);
  EXPECT_FALSE(attached.LinesShown());

  line.published = {"COM2"};
  line.Hello("COM2", "/dev/ttyUSB1");
  line.Record(ZAVO_TRACE_WRITE, ZAVO_CAUSE_NEW_CALLER, zavo::protocol::AckFrame(3), 46378.5, 10);
  view.attachChoice = 0;
  attached.ControlEvent("Button5");
  own(ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, zavo::protocol::EvaluatorAnswerFrame(3, 2));
  attached.Tick();

  EXPECT_TRUE(view.linesShown);
  EXPECT_THAT(view.lineChoices, ElementsAre("全部线路", "本机 com1", "主机 com2"));
  EXPECT_EQ(view.title, "报文监视 - 本机 com1 与 主机的com2（/dev/ttyUSB1），只读");
  const auto rows = [&] {
    std::vector<std::string> shown;
    for (std::size_t row = 0; row < attached.RowCount(); ++row) {
      shown.push_back(attached.Cell(row, MonitorController::kLineColumn) + " | " + attached.Cell(row, 1));
    }
    return shown;
  };
  EXPECT_THAT(rows(), ElementsAre("本机 com1 | 事件", "本机 com1 | 发", "本机 com1 | 收", "主机 com2 | 事件",
                                  "主机 com2 | 发", "本机 com1 | 收"));
  EXPECT_EQ(MonitorController::ColumnCaption(MonitorController::kLineColumn), "线路");

  const struct {
    std::size_t choice;
    std::size_t rows;
  } filters[] = {{2, 2}, {1, 4}, {0, 6}};
  for (const auto& f : filters) {
    view.lineChoice = f.choice;
    attached.ControlEvent("ComboBox1");
    EXPECT_EQ(attached.RowCount(), f.rows) << f.choice;
  }

  // The tables: address 3 twice, never added together.
  attached.ControlEvent("Button6");
  std::vector<std::string> table;
  for (std::size_t r = 0; r < attached.StatsRowCount(); ++r) {
    table.push_back(attached.StatsCell(r, 0) + " " + attached.StatsCell(r, 1) + " " + attached.StatsCell(r, 2) + " " +
                    attached.StatsCell(r, 3));
    if (attached.StatsCell(r, 0).empty() && attached.StatsCell(r, 2).empty()) {
      EXPECT_EQ(attached.StatsRowMark(r), StatsMark::kLine) << r;
    }
  }
  EXPECT_THAT(table, ElementsAre(" 本机 com1  ", "3 评价器3 2 1", " 短帧 (噪声) 0 ", " 主机 com2  ", "3 新呼叫器3 0 1",
                                 " 短帧 (噪声) 0 "));

  // The capture: COM1 and COM2 by port and device, each packet on its own.
  const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "two-lines.pcapng";
  ASSERT_EQ(attached.SaveTo(path.string()), "");
  std::ostringstream content;
  {
    std::ifstream in(path, std::ios::binary);
    content << in.rdbuf();
  }  // closed: Windows removes no open file
  const std::string file = content.str();
  std::filesystem::remove(path);
  const zavo::pcapng::ReadResult read = zavo::pcapng::ReadCapture(file);
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.capture.interfaces.size(), 2u);
  EXPECT_EQ(read.capture.interfaces[0].name, "COM1");
  EXPECT_EQ(read.capture.interfaces[0].description, "/dev/ttyUSB0");
  EXPECT_EQ(read.capture.interfaces[1].name, "COM2");
  EXPECT_EQ(read.capture.interfaces[1].description, "/dev/ttyUSB1");
  std::vector<uint32_t> lines;
  for (const zavo::pcapng::CapturedPacket& packet : read.capture.packets) lines.push_back(packet.interfaceId);
  EXPECT_THAT(lines, ElementsAre(0u, 0u, 1u, 0u));
  EXPECT_EQ(read.capture.LineName(1), "COM2 (/dev/ttyUSB1)");
  EXPECT_THAT(read.capture.section.comment, testing::HasSubstr("host's port COM2, device /dev/ttyUSB1"));

  // Opened again, the capture shows its two lines apart as well.
  EXPECT_EQ(attached.ShowCapture("two-lines.pcapng", file), "");
  EXPECT_TRUE(view.linesShown);
  EXPECT_THAT(view.lineChoices, ElementsAre("全部线路", "COM1", "COM2"));
  EXPECT_EQ(view.title, "报文监视 - 抓包 two-lines.pcapng（COM1、COM2），只读");
  EXPECT_EQ(attached.Cell(2, MonitorController::kLineColumn), "COM2");

  // COM2 chosen, then the capture opened again: it opens with every line,
  // and the filter says so.
  view.lineChoice = 2;
  attached.ControlEvent("ComboBox1");
  ASSERT_TRUE(model.LineFilter());
  EXPECT_EQ(attached.ShowCapture("two-lines.pcapng", file), "");
  EXPECT_FALSE(model.LineFilter());
  EXPECT_EQ(view.lineChoice, 0u);
  EXPECT_EQ(attached.RowCount(), 4u);

  // Cleared, one line again: the column and the filter go.
  attached.ControlEvent("Button2");
  EXPECT_FALSE(view.linesShown);
  EXPECT_FALSE(model.LineFilter());
}

}  // namespace
}  // namespace pelmo
