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

#include "form_design.h"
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
  void ShowError(std::string_view caption, const std::string& text) override {
    errors.push_back(std::string(caption) + ": " + text);
  }

  std::string pauseCaption;
  std::string filter;
  std::vector<std::size_t> selected;
  std::string clipboard;
  std::optional<MonitorSaveChoice> saveChoice;
  std::vector<std::string> errors;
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
  const struct {
    std::string name;
    bool csv;
    std::string written;
  } cases[] = {{"line", true, "line.csv"}, {"line", false, "line.txt"}, {"day.log", true, "day.log"}};
  for (const auto& c : cases) {
    std::filesystem::remove(dir / c.written);
    view.saveChoice = MonitorSaveChoice{(dir / c.name).string(), c.csv};
    controller.ControlEvent("Button4");
    std::ifstream file(dir / c.written, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), c.written.ends_with(".csv") ? model.ExportCsv() : model.ExportText()) << c.written;
  }
  EXPECT_TRUE(view.errors.empty());
  // A place that cannot be written is said in the monitor's error box.
  view.saveChoice = MonitorSaveChoice{(dir / "missing" / "line.txt").string(), false};
  controller.ControlEvent("Button4");
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_THAT(view.errors[0], testing::StartsWith(std::string(kMonitorCaption) + ": "));
  // Cancelling the dialog writes nothing.
  view.saveChoice.reset();
  controller.ControlEvent("Button4");
  EXPECT_EQ(view.errors.size(), 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pelmo
