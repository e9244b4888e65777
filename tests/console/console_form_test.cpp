#include "console_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "fake_tap.h"
#include "monitor_texts.h"

namespace pelmo {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Records every library call in order, as "name(arguments)".
class FakeLibrary : public ConsoleLibrary {
 public:
  int32_t openCom(int32_t port, ZavoWindow window) override {
    calls.push_back("openCom(" + std::to_string(port) + ")");
    windows.push_back(window);
    if (openResult >= 0) return openResult;
    return port <= 10 ? 1 : 0;
  }
  void CloseCom() override { calls.push_back("CloseCom()"); }
  int32_t ReturnParan(int32_t* callerNo, int32_t* kind, int32_t* value3, int32_t* value4) override {
    calls.push_back("ReturnParan(" + std::to_string(*callerNo) + "," + std::to_string(*kind) + "," +
                    std::to_string(*value3) + "," + std::to_string(*value4) + ")");
    if (!hasForm) return 0;
    *callerNo = event[0];
    *kind = event[1];
    *value3 = event[2];
    *value4 = event[3];
    return 1;
  }
  int32_t SendToWindows(int32_t callerNo, int32_t twoDigit, int32_t fourDigit, int32_t promptCode) override {
    calls.push_back("SendToWindows(" + std::to_string(callerNo) + "," + std::to_string(twoDigit) + "," +
                    std::to_string(fourDigit) + "," + std::to_string(promptCode) + ")");
    return 1;
  }
  int32_t Eva_SendDataPingjia(int32_t evaluatorNo) override { return Eva("Eva_SendDataPingjia", evaluatorNo); }
  int32_t Eva_SendDataHYGL(int32_t evaluatorNo) override { return Eva("Eva_SendDataHYGL", evaluatorNo); }
  int32_t Eva_SendDataYMX(int32_t evaluatorNo) override { return Eva("Eva_SendDataYMX", evaluatorNo); }
  std::string GetComError() override {
    calls.push_back("GetComError()");
    return comError;
  }
  std::string GetComErrorDetail() override {
    calls.push_back("GetComErrorDetail()");
    return comErrorDetail;
  }
  int32_t GetComErrorCode() override {
    calls.push_back("GetComErrorCode()");
    return comErrorCode;
  }
  // Polled on a timer: kept out of calls, which list what clicks do.
  int32_t GetComState() override { return state; }
  void SetTrace(ZavoTraceProc proc, void* context) override {
    traceProc = proc;
    traceContext = context;
  }

  std::vector<std::string> calls;
  std::vector<ZavoWindow> windows;  // the window passed with each openCom
  bool hasForm = true;
  int32_t event[4] = {0, 0, 0, 0};
  std::string comError = "Error opening serial port";
  std::string comErrorDetail;
  int32_t comErrorCode = ZAVO_ERROR_RANGE;
  int openResult = -1;  // what openCom answers; -1: 1 for ports 1 to 10
  int32_t state = ZAVO_STATE_NONE;
  ZavoTraceProc traceProc = nullptr;
  void* traceContext = nullptr;

 private:
  int32_t Eva(const char* name, int32_t evaluatorNo) {
    calls.push_back(std::string(name) + "(" + std::to_string(evaluatorNo) + ")");
    return evaResult;
  }

 public:
  int32_t evaResult = 1;  // refused
};

// Holds the controls' contents and records every read of an edit and every box.
class FakeView : public ConsoleView {
 public:
  std::optional<int> SelectedPortIndex() const override { return port; }
  std::string EditText(Edit edit) const override {
    reads.push_back(edit);
    return edits.at(edit);
  }
  void SetEditText(Edit edit, const std::string& text) override { edits[edit] = text; }
  void ClearLog() override { log.clear(); }
  void AppendLogLine(const std::string& line) override { log.push_back(line); }
  void ShowMessageBox(const std::string& caption, const std::string& text) override {
    boxes.push_back("message|" + caption + "|" + text);
  }
  void ShowErrorBox(const std::string& caption, const std::string& text) override {
    boxes.push_back("error|" + caption + "|" + text);
  }
  void SetStatusText(const std::string& text) override { status = text; }
  void ShowEvaluatorGroup(bool shown) override { evaluatorGroup.push_back(shown); }
  void ShowMonitor() override { ++monitorShown; }

  std::optional<int> port;
  std::map<Edit, std::string> edits{{Edit::kEdit1, ""}, {Edit::kEdit2, ""}, {Edit::kEdit3, ""}, {Edit::kEdit4, ""}};
  mutable std::vector<Edit> reads;
  std::vector<std::string> log{"Memo1"};
  std::vector<std::string> boxes;
  std::string status;
  std::vector<bool> evaluatorGroup;  // each ShowEvaluatorGroup, in order
  int monitorShown = 0;
};

// A window handle for the tests: an int32 on POSIX, a pointer type on Windows.
template <typename Window>
Window WindowFromNumber(std::intptr_t number) {
  if constexpr (std::is_pointer_v<Window>) {
    return reinterpret_cast<Window>(number);
  } else {
    return static_cast<Window>(number);
  }
}

const ZavoWindow kWindow = WindowFromNumber<ZavoWindow>(42);

class ConsoleFormTest : public testing::Test {
 protected:
  ConsoleFormTest() {
    form.SetWindow(kWindow);
    form.FormCreate();
  }

  void Fill(const std::string& e1, const std::string& e2, const std::string& e3) {
    view.edits[Edit::kEdit1] = e1;
    view.edits[Edit::kEdit2] = e2;
    view.edits[Edit::kEdit3] = e3;
  }

  FakeLibrary library;
  FakeView view;
  testing_tap::Line hostLine;
  ConsoleForm form{library, view, "Pelmo", [] { return 46378.25; }, hostLine.Tap()};
};

// The meaning column of every monitor row, oldest first.
std::vector<std::string> MonitorMeanings(ConsoleForm& form) {
  std::vector<std::string> meanings;
  for (std::size_t row = 0; row < form.Monitor().RowCount(); ++row) meanings.push_back(form.Monitor().Row(row).meaning);
  return meanings;
}

TEST_F(ConsoleFormTest, CreationEmptiesTheLog) {
  EXPECT_THAT(view.log, IsEmpty());
}

TEST_F(ConsoleFormTest, OpenWithoutPortShowsTheBoxAndCallsNothing) {
  form.Button1Click();
  EXPECT_THAT(view.boxes, ElementsAre("message|Pelmo|端口号没有设置！"));
  EXPECT_THAT(library.calls, IsEmpty());
}

TEST_F(ConsoleFormTest, OpenPassesIndexPlusOneAndTheWindow) {
  view.port = 2;  // "com3"
  form.Button1Click();
  view.port = 3;  // another item: opened again, the library closes the old port itself
  form.Button1Click();
  EXPECT_THAT(library.calls, ElementsAre("openCom(3)", "GetComErrorDetail()", "openCom(4)", "GetComErrorDetail()"));
  EXPECT_THAT(library.windows, ElementsAre(kWindow, kWindow));
  EXPECT_THAT(view.boxes, IsEmpty());
  EXPECT_THAT(view.log, IsEmpty());
}

// An opening that worked may carry a note, such as a tap that ZAVO_TAP=1
// asked for and that was not published: the log and the monitor show it.
TEST_F(ConsoleFormTest, AnOpeningsNoteReachesTheLogAndTheMonitor) {
  library.comErrorDetail = "COM3: the tap is off (ZAVO_TAP=1): /tmp/zavo-0 is a symbolic link, not a folder.";
  view.port = 2;
  form.Button1Click();
  EXPECT_THAT(view.log, ElementsAre(library.comErrorDetail));
  EXPECT_THAT(MonitorMeanings(form), testing::Contains(library.comErrorDetail));
  EXPECT_THAT(view.boxes, IsEmpty());
}

// After an open the status names the device the port turned out to be and
// who chose it, an adapter by its name.
TEST_F(ConsoleFormTest, OpenedStatusNamesTheDeviceAndItsSource) {
  form.SetPortLookup([](int32_t port) {
    if (port == 3) {
      return PortMapping{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", PortPresence::kPresent,
                         zavo::PortSource::kUserFile};
    }
    return PortMapping{"/dev/ttyS" + std::to_string(port - 1), PortPresence::kPresent, zavo::PortSource::kDefault};
  });
  library.openResult = 1;
  view.port = 2;
  form.Button1Click();
  EXPECT_EQ(view.status, "com3 已打开：FTDI FT232R A1（用户文件）");
  view.port = 0;
  form.Button1Click();
  EXPECT_EQ(view.status, "com1 已打开：/dev/ttyS0（默认）");
}

// The box gives the library's fixed words, then the reason and the remedy
// in Chinese, from the code and the device the port leads to; the monitor
// keeps the library's English detail.
TEST_F(ConsoleFormTest, FailedOpenSaysWhyAndWhatToDoInChinese) {
  form.SetPortLookup([](int32_t port) {
    PortMapping mapping;
    mapping.device = port == 5 ? "\\\\.\\COM5" : "/dev/ttyS" + std::to_string(port - 1);
    return mapping;
  });
  const std::string head = "error|Pelmo|Error opening serial port.\n原因：";
  const struct {
    int portIndex;
    int32_t code;
    std::string box;
  } cases[] = {
      {10, ZAVO_ERROR_RANGE, head + "com11 超出范围，只能打开 com1 至 com10。\n处理：请选择 com1 至 com10 中的串口。"},
      {1, ZAVO_ERROR_NOT_FOUND,
       head + "com2 (/dev/ttyS1) 不存在。\n处理：请插好适配器，并在“端口设置…”中为 com2 选择适配器的设备（如 "
              "/dev/ttyUSB0）。"},
      {4, ZAVO_ERROR_NOT_FOUND,
       head + "com5 (\\\\.\\COM5) 不存在。\n处理：请插好适配器，或选择设备管理器中显示的 COM 号。"},
      {1, ZAVO_ERROR_PERMISSION,
       head + "当前用户无权读写 com2 (/dev/ttyS1)。\n处理：若该设备所属的用户组可读写它（如 dialout），"
              "请把用户加入该组并重新登录；否则请添加 udev 规则，或换用有权限的用户运行。"},
      {1, ZAVO_ERROR_BUSY, head + "com2 (/dev/ttyS1) 正被其他程序占用。\n处理：请关闭占用它的程序，再点“打开串口”。"},
      {1, ZAVO_ERROR_NOT_SERIAL,
       head + "com2 (/dev/ttyS1) 不是串口设备。\n处理：请在“端口设置…”中为 com2 选择适配器的设备（如 /dev/ttyUSB0）。"},
      {4, ZAVO_ERROR_NOT_SERIAL, head + "com5 (\\\\.\\COM5) 不是串口设备。\n处理：请选择串口对应的 COM 号。"},
      {1, ZAVO_ERROR_NETWORK, head + "com2 的网络线路连接失败。\n处理：请检查网络和对端设备。"},
      {1, ZAVO_ERROR_SYSTEM, head + "系统拒绝打开 com2 (/dev/ttyS1)。\n处理：请查看报文监视（F2）中的英文说明。"},
  };
  library.comErrorDetail = "COM2 (/dev/ttyS1): the library's words.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    view.boxes.clear();
    view.port = c.portIndex;
    library.comErrorCode = c.code;
    library.openResult = 0;
    form.Button1Click();
    EXPECT_THAT(view.boxes, ElementsAre(c.box));
    EXPECT_EQ(view.status, "com" + std::to_string(c.portIndex + 1) + " 打开失败");
    EXPECT_EQ(MonitorMeanings(form).back(), "com" + std::to_string(c.portIndex + 1) +
                                                " 打开失败: Error opening serial port (COM2 (/dev/ttyS1): the "
                                                "library's words.)");
  }

  // The library's detail names the holder and the device's owner, group
  // and mode: the box says the same, as the terminal tool does.
  const struct {
    int32_t code;
    std::string detail;
    std::string box;
  } detailed[] = {
      {ZAVO_ERROR_BUSY,
       "COM2 (/dev/ttyS1): held by another program (pid 14859, zavo_posix_fault_tests). Close that program, then "
       "open the port again.",
       head + "com2 (/dev/ttyS1) 正被其他程序占用（pid 14859, "
              "zavo_posix_fault_tests）。\n处理：请关闭该程序，再点“打开串口”。"},
      {ZAVO_ERROR_PERMISSION,
       "COM2 (/dev/ttyS1): Permission denied. /dev/ttyS1 belongs to root, group dialout, mode 0660. Add the user to "
       "the dialout group and log in again.",
       head + "当前用户无权读写 com2 (/dev/ttyS1)。\n/dev/ttyS1 属于用户 root、用户组 dialout，权限 0660。\n"
              "处理：请把用户加入 dialout 组并重新登录。"},
      {ZAVO_ERROR_PERMISSION,
       "COM2 (/dev/ttyS1): Permission denied. /dev/ttyS1 belongs to root, group root, mode 0600. Add a udev rule "
       "that gives the device to a group of the user, or run as a user who may open it.",
       head + "当前用户无权读写 com2 (/dev/ttyS1)。\n/dev/ttyS1 属于用户 root、用户组 root，权限 0600。\n"
              "处理：请添加 udev 规则，把该设备交给用户所在的组，或换用有权限的用户运行。"},
  };
  for (const auto& c : detailed) {
    SCOPED_TRACE(c.detail);
    view.boxes.clear();
    view.port = 1;
    library.comErrorCode = c.code;
    library.comErrorDetail = c.detail;
    form.Button1Click();
    EXPECT_THAT(view.boxes, ElementsAre(c.box));
  }

  // A library that gives no reason still gets its fixed words.
  library.comError.clear();
  library.comErrorDetail.clear();
  view.boxes.clear();
  view.port = 17;
  form.Button1Click();
  EXPECT_THAT(library.calls, testing::Contains("openCom(18)"));
  EXPECT_THAT(view.boxes, ElementsAre(testing::StartsWith("error|Pelmo|Error opening serial port.\n原因：")));
  EXPECT_EQ(MonitorMeanings(form).back(), "com18 打开失败: Error opening serial port");
}

// The library closes the open port before it tries another: when the new
// one fails, the status and the monitor both say the old one is closed.
TEST_F(ConsoleFormTest, FailedSwitchSaysTheOldPortIsClosed) {
  const struct {
    int from;  // port index opened first; -1: none
    int to;
    const char* status;
    std::vector<std::string> events;  // the monitor's events of the failed click
  } cases[] = {
      {0, 1, "com2 打开失败，com1 已关闭", {"com1 已关闭", "com2 打开失败: Error opening serial port"}},
      {0, 0, "com1 打开失败，原连接已关闭", {"com1 已关闭", "com1 打开失败: Error opening serial port"}},
      {-1, 1, "com2 打开失败", {"com2 打开失败: Error opening serial port"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ConsoleForm fresh{library, view, "Pelmo", [] { return 46378.25; }};
    if (c.from >= 0) {
      view.port = c.from;
      library.openResult = 1;
      fresh.Button1Click();
    }
    const std::size_t before = fresh.Monitor().RowCount();
    view.port = c.to;
    library.openResult = 0;
    fresh.Button1Click();
    EXPECT_EQ(view.status, c.status);
    std::vector<std::string> events;
    for (std::size_t row = before; row < fresh.Monitor().RowCount(); ++row) {
      events.push_back(fresh.Monitor().Row(row).meaning);
    }
    EXPECT_EQ(events, c.events);
  }
}

// An exception in any handler ends in the top-level error box, with a full
// stop once, and the program goes on.
TEST_F(ConsoleFormTest, WhateverAHandlerThrowsEndsInTheErrorBox) {
  form.Run([] { throw std::runtime_error("Out of memory"); });
  form.Run([] { throw std::runtime_error("Disk full."); });
  form.Run([] { throw 42; });
  form.Run([] {});
  EXPECT_THAT(view.boxes,
              ElementsAre("error|Pelmo|Out of memory.", "error|Pelmo|Disk full.", "error|Pelmo|Unexpected error."));
}

// The window's menu shows and hides the evaluator group and opens the
// monitor; the group's buttons then work as they always did.
TEST_F(ConsoleFormTest, WindowMenuTogglesTheEvaluatorGroupAndOpensTheMonitor) {
  EXPECT_FALSE(form.EvaluatorShown());
  form.FormMenuChosen(FormMenuCommand::kEvaluator);
  EXPECT_TRUE(form.EvaluatorShown());
  form.FormMenuChosen(FormMenuCommand::kMonitor);
  form.FormMenuChosen(FormMenuCommand::kEvaluator);
  EXPECT_FALSE(form.EvaluatorShown());
  EXPECT_THAT(view.evaluatorGroup, ElementsAre(true, false));
  EXPECT_EQ(view.monitorShown, 1);
}

// The status text and the monitor's link events follow the clicks and the
// polled link state; a poll that finds nothing new says nothing.
TEST_F(ConsoleFormTest, LinkStatusFollowsClicksAndPolledState) {
  struct Step {
    const char* what;  // "open", "close", or "poll" with the state
    int32_t state;
    const char* status;
    const char* event;  // nullptr: no new event
  };
  const Step steps[] = {
      {"poll", ZAVO_STATE_NONE, "", nullptr},  // nothing chosen yet
      {"open", ZAVO_STATE_OPEN, "com3 已打开", "com3 已打开"},
      {"poll", ZAVO_STATE_OPEN, "com3 已打开", nullptr},
      {"poll", ZAVO_STATE_LOST, "com3 已断开，正在重连…", "com3 已断开，正在重连…"},
      {"poll", ZAVO_STATE_LOST, "com3 已断开，正在重连…", nullptr},
      {"poll", ZAVO_STATE_OPEN, "com3 已恢复", "com3 已恢复"},
      {"poll", ZAVO_STATE_LOST, "com3 已断开，正在重连…", "com3 已断开，正在重连…"},
      {"poll", ZAVO_STATE_CLOSED, "com3 已关闭", "com3 已关闭"},  // given up while lost
      {"poll", ZAVO_STATE_OPEN, "com3 已关闭", nullptr},          // only a click opens a port
      {"open", ZAVO_STATE_OPEN, "com3 已打开", "com3 已打开"},
      {"poll", ZAVO_STATE_CLOSED, "com3 已打开", nullptr},
      {"close", ZAVO_STATE_NONE, "com3 已关闭", "com3 已关闭"},
      {"poll", ZAVO_STATE_NONE, "com3 已关闭", nullptr},
  };
  view.port = 2;
  std::size_t events = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.what) + " " + std::to_string(step.state));
    library.state = step.state;
    const std::string what = step.what;
    if (what == "open") form.Button1Click();
    if (what == "close") form.Button2Click();
    if (what == "poll") form.PollLinkState();
    EXPECT_EQ(view.status, step.status);
    const std::vector<std::string> meanings = MonitorMeanings(form);
    if (step.event != nullptr) ++events;
    ASSERT_EQ(meanings.size(), events);
    if (step.event != nullptr) {
      EXPECT_EQ(meanings.back(), step.event);
    }
  }
  EXPECT_EQ(form.Monitor().Row(0).direction, "事件");
  EXPECT_EQ(form.Monitor().Row(0).time, "06:00:00.000");
}

TEST_F(ConsoleFormTest, TheTraceFeedsTheMonitorUntilTheFormGoes) {
  ASSERT_NE(library.traceProc, nullptr);
  EXPECT_EQ(library.traceContext, &form);
  const uint8_t recall[] = {0xFF, 0x68, 0x02, 0x02, 0x68, 0x65, 0x01, 0x66, 0x16};
  const ZavoTraceRecord record{ZAVO_TRACE_DELIVERY, 1, recall, 9, 0, 5, 46378.5};
  library.traceProc(&record, library.traceContext);
  ASSERT_EQ(form.Monitor().RowCount(), 1u);
  EXPECT_EQ(form.Monitor().Row(0).hex, "FF 68 02 02 68 65 01 66 16");
  EXPECT_EQ(form.Monitor().Row(0).direction, "收");

  FakeView otherView;
  {
    ConsoleForm other(library, otherView, "Pelmo");
    other.FormCreate();
    EXPECT_EQ(library.traceContext, &other);
  }
  EXPECT_EQ(library.traceProc, nullptr);  // a form that is gone is never called
}

TEST_F(ConsoleFormTest, CloseCallsCloseComAndKeepsTheControls) {
  Fill("1", "2", "3");
  view.log = {"地址:1重呼0号"};
  form.Button2Click();
  EXPECT_THAT(library.calls, ElementsAre("CloseCom()"));
  EXPECT_THAT(view.log, ElementsAre("地址:1重呼0号"));
  EXPECT_EQ(view.edits[Edit::kEdit1], "1");
}

TEST_F(ConsoleFormTest, SendConvertsTheThreeEditsInOrderAndSendsTheDisplayAlone) {
  Fill("1", " 5", "$7B");
  form.Button3Click();
  EXPECT_THAT(view.reads, ElementsAre(Edit::kEdit1, Edit::kEdit2, Edit::kEdit3));
  EXPECT_THAT(library.calls, ElementsAre("SendToWindows(1,5,123,0)"));
  EXPECT_THAT(view.boxes, IsEmpty());
}

TEST_F(ConsoleFormTest, SendPassesValuesUnchecked) {
  Fill("-3", "5000", "-1");
  form.Button3Click();
  EXPECT_THAT(library.calls, ElementsAre("SendToWindows(-3,5000,-1,0)"));
}

TEST_F(ConsoleFormTest, SendStopsAtTheFirstBadEdit) {
  Fill("7", "", "123");
  form.Button3Click();
  EXPECT_THAT(view.reads, ElementsAre(Edit::kEdit1, Edit::kEdit2));  // Edit3 is not read
  EXPECT_THAT(library.calls, IsEmpty());
  EXPECT_THAT(view.boxes, ElementsAre("error|Pelmo|'' is not a valid integer value."));
  EXPECT_EQ(view.edits[Edit::kEdit2], "");
  EXPECT_EQ(view.edits[Edit::kEdit1], "7");

  view.boxes.clear();
  Fill("1", "2", "12 ");
  form.Button3Click();
  EXPECT_THAT(library.calls, IsEmpty());
  EXPECT_THAT(view.boxes, ElementsAre("error|Pelmo|'12 ' is not a valid integer value."));
}

TEST_F(ConsoleFormTest, EvaluatorButtonsSendEdit4ToTheirPrompt) {
  view.edits[Edit::kEdit4] = "2";
  form.Button5Click();
  form.Button6Click();
  form.Button7Click();
  EXPECT_THAT(library.calls, ElementsAre("Eva_SendDataPingjia(2)", "Eva_SendDataHYGL(2)", "Eva_SendDataYMX(2)"));
  EXPECT_THAT(view.boxes, IsEmpty());  // a refused prompt takes no box, only the status line

  view.edits[Edit::kEdit4] = "two";
  form.Button6Click();
  EXPECT_EQ(library.calls.size(), 3u);
  EXPECT_THAT(view.boxes, ElementsAre("error|Pelmo|'two' is not a valid integer value."));
}

// The status line says whether a prompt went out, and why not as far as
// the library's result and the link's state tell.
TEST_F(ConsoleFormTest, RefusedPromptSaysItWasNotSentAndWhy) {
  const struct {
    void (ConsoleForm::*click)();
    int32_t result;
    int32_t state;
    const char* status;
  } cases[] = {
      {&ConsoleForm::Button5Click, 0, ZAVO_STATE_OPEN, "“请评价”已发送至评价器2"},
      {&ConsoleForm::Button6Click, 1, ZAVO_STATE_OPEN, "“欢迎光临”未发送：评价中（请评价后 6 秒内）或串口拒绝"},
      {&ConsoleForm::Button7Click, 1, ZAVO_STATE_OPEN, "“1米线”未发送：评价中（请评价后 6 秒内）或串口拒绝"},
      {&ConsoleForm::Button5Click, 1, ZAVO_STATE_OPEN, "“请评价”未发送：串口拒绝写入"},
      {&ConsoleForm::Button5Click, 1, ZAVO_STATE_LOST, "“请评价”未发送：串口已断开"},
      {&ConsoleForm::Button6Click, 1, ZAVO_STATE_CLOSED, "“欢迎光临”未发送：串口未打开"},
      {&ConsoleForm::Button7Click, 1, ZAVO_STATE_NONE, "“1米线”未发送：串口未打开"},
  };
  view.edits[Edit::kEdit4] = "2";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    library.evaResult = c.result;
    library.state = c.state;
    (form.*c.click)();
    EXPECT_EQ(view.status, c.status);
  }
  EXPECT_THAT(view.boxes, IsEmpty());
}

TEST_F(ConsoleFormTest, DecodeButtonFillsTheSendGroup) {
  Fill("x", "y", "z");
  form.Button4Click();
  EXPECT_EQ(view.edits[Edit::kEdit1], "2");
  EXPECT_EQ(view.edits[Edit::kEdit2], "0");
  EXPECT_EQ(view.edits[Edit::kEdit3], "3");
  EXPECT_THAT(library.calls, IsEmpty());
}

TEST_F(ConsoleFormTest, CallerEventAppendsTheEventsLine) {
  library.event[0] = 1;
  library.event[1] = 13;
  form.WMCallerEvent(1, 1);
  library.event[0] = 3;
  library.event[1] = 1001;
  library.event[2] = 2;
  library.event[3] = 99;
  EXPECT_EQ(form.WMCallerEvent(1, 1), 0);
  // The four targets are zeroed before each call.
  EXPECT_THAT(library.calls, ElementsAre("ReturnParan(0,0,0,0)", "ReturnParan(0,0,0,0)"));
  EXPECT_THAT(view.log, ElementsAre("地址:1重呼0号", "评价器:3号评价结果是：2"));
}

TEST_F(ConsoleFormTest, CallerEventWithoutLinkFormLogsZeros) {
  library.hasForm = false;
  library.event[0] = 5;
  form.WMCallerEvent(1, 1);
  EXPECT_THAT(view.log, ElementsAre("地址:0不详"));
}

TEST_F(ConsoleFormTest, OtherMessageParametersAreIgnored) {
  for (const auto& [w, l] : {std::pair<int64_t, int64_t>{1, 0}, {0, 1}, {2, 1}, {1, 2}, {0, 0}, {1, 0x100000001}}) {
    EXPECT_EQ(form.WMCallerEvent(w, l), 0);
  }
  EXPECT_THAT(library.calls, IsEmpty());
  EXPECT_THAT(view.log, IsEmpty());
}

// While the monitor watches a host's port the console leaves that port to
// the host: 打开串口 does not try it, 发送 says it reaches nothing there.
TEST_F(ConsoleFormTest, WhileAttachedTheHostsPortIsLeftAlone) {
  hostLine.published = {"COM3"};
  ASSERT_EQ(form.Host().Attach(3), "");
  view.port = 2;
  form.Button1Click();
  EXPECT_THAT(library.calls, IsEmpty());
  EXPECT_THAT(view.boxes, ElementsAre("message|Pelmo|" + FillIn(kPortHeldByHost, "com3")));

  // Another port opens as ever.
  view.boxes.clear();
  view.port = 0;
  form.Button1Click();
  EXPECT_THAT(library.calls, ElementsAre("openCom(1)", "GetComErrorDetail()"));

  Fill("1", "5", "123");
  const struct {
    int32_t state;
    bool sent;
  } cases[] = {{ZAVO_STATE_NONE, false}, {ZAVO_STATE_CLOSED, false}, {ZAVO_STATE_OPEN, true}, {ZAVO_STATE_LOST, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    library.calls.clear();
    view.boxes.clear();
    library.state = c.state;
    form.Button3Click();
    if (c.sent) {
      EXPECT_THAT(library.calls, ElementsAre("SendToWindows(1,5,123,0)"));
      EXPECT_THAT(view.boxes, IsEmpty());
    } else {
      EXPECT_THAT(library.calls, IsEmpty());
      EXPECT_THAT(view.boxes, ElementsAre("message|Pelmo|" + FillIn(kSendWhileAttached, "com3")));
    }
  }
}

TEST_F(ConsoleFormTest, APortHeldByAHostThatPublishesSaysTheMonitorCanWatchIt) {
  library.openResult = 0;
  library.comErrorCode = ZAVO_ERROR_BUSY;
  view.port = 2;
  for (const bool published : {false, true}) {
    SCOPED_TRACE(published);
    hostLine.published.clear();
    if (published) hostLine.published.insert("COM3");
    view.boxes.clear();
    form.Button1Click();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].find(kHostPublishesHint) != std::string::npos, published) << view.boxes[0];
  }
  // Only a busy port gets the hint: a missing one has no host.
  library.comErrorCode = ZAVO_ERROR_NOT_FOUND;
  view.boxes.clear();
  form.Button1Click();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].find(kHostPublishesHint), std::string::npos);
}

}  // namespace
}  // namespace pelmo
