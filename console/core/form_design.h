// The layout of the console window, shared by every window implementation:
// the controls with their captions, places (client pixels at 96 dpi), sizes,
// visibility, tab order and click handlers, so no window wires a button of
// its own.
#pragma once

#include <array>
#include <string_view>

#include "console_form.h"

namespace pelmo {

// A list (kList) is the monitor's line list: it keeps its left and top and
// grows with the window to the right and bottom, keeping its margins.
// A kEditComboBox is a drop-down list that also takes typing.
enum class ControlKind { kLabel, kComboBox, kButton, kMemo, kEdit, kList, kEditComboBox };

struct ControlDesign {
  std::string_view name;
  ControlKind kind;
  std::string_view caption;  // empty for edits, the memo and the drop-down list
  int left;
  int top;
  int width;
  int height;
  bool shown;
  int tabOrder;  // -1 for labels, which take no focus
  // What a click on the main window's control runs; none for controls that
  // take no click. The monitor's controls are driven by their own window.
  void (ConsoleForm::*onClick)() = nullptr;
};

// The window's outer size and its designed place on the screen.
inline constexpr int kFormLeft = 333;
inline constexpr int kFormTop = 197;
inline constexpr int kFormOuterWidth = 453;
inline constexpr int kFormOuterHeight = 274;
// The client area inside a frame of 4 pixels on each side and a 23-pixel
// caption bar; the hidden controls lie below it.
inline constexpr int kFormClientWidth = 445;
inline constexpr int kFormClientHeight = 247;
// The window's font: 8 points, 11 pixels high at 96 dpi.
inline constexpr std::string_view kFormFontName = "MS Sans Serif";
inline constexpr int kFormFontPixels = 11;

inline constexpr std::array<ControlDesign, 21> kFormControls{{
    {"Label2", ControlKind::kLabel, "COM口设置", 8, 12, 89, 13, true, -1},
    {"ComboBox1", ControlKind::kComboBox, "", 79, 8, 81, 21, true, 12},
    {"Button1", ControlKind::kButton, "打开串口", 11, 36, 75, 25, true, 0, &ConsoleForm::Button1Click},
    {"Label3", ControlKind::kLabel, "呼叫器的数据", 24, 72, 105, 13, true, -1},
    {"Memo1", ControlKind::kMemo, "", 24, 88, 249, 89, true, 6},
    {"Button2", ControlKind::kButton, "关闭串口", 24, 216, 75, 25, true, 1, &ConsoleForm::Button2Click},
    {"Label4", ControlKind::kLabel, "呼叫器ID", 304, 40, 73, 13, true, -1},
    {"Edit1", ControlKind::kEdit, "", 304, 56, 121, 21, true, 3},
    {"Label5", ControlKind::kLabel, "等待人数", 304, 88, 81, 13, true, -1},
    {"Edit2", ControlKind::kEdit, "", 304, 104, 121, 21, true, 4},
    {"Label6", ControlKind::kLabel, "显示号码", 304, 136, 73, 13, true, -1},
    {"Edit3", ControlKind::kEdit, "", 304, 152, 121, 21, true, 5},
    {"Button3", ControlKind::kButton, "发送", 304, 184, 75, 25, true, 2, &ConsoleForm::Button3Click},
    {"Button4", ControlKind::kButton, "Button4", 248, 272, 75, 25, false, 7, &ConsoleForm::Button4Click},
    {"Label1", ControlKind::kLabel, "评价器地址：", 90, 308, 72, 13, false, -1},
    {"Edit4", ControlKind::kEdit, "", 168, 304, 121, 21, false, 11},
    {"Button5", ControlKind::kButton, "请评价", 72, 336, 75, 25, false, 8, &ConsoleForm::Button5Click},
    {"Button6", ControlKind::kButton, "欢迎光临", 176, 336, 75, 25, false, 9, &ConsoleForm::Button6Click},
    {"Button7", ControlKind::kButton, "1米线", 288, 336, 75, 25, false, 10, &ConsoleForm::Button7Click},
    // The link's status, in the free space right of 关闭串口; it takes no
    // focus and moves nothing of the window.
    {"Label7", ControlKind::kLabel, "", 110, 222, 320, 13, true, -1},
    // Which device each port opens, right of the port list it serves.
    {"Button8", ControlKind::kButton, "端口设置…", 166, 7, 75, 23, true, 13, &ConsoleForm::Button8Click},
}};

// The designed evaluator group, hidden below the window: the window's menu
// item 评价器 shows it by growing the window downward to this client height
// (the buttons' row and a margin as wide as the one above them).
inline constexpr std::array<std::string_view, 5> kEvaluatorGroup{"Label1", "Edit4", "Button5", "Button6", "Button7"};
inline constexpr int kFormClientHeightWithEvaluator = 369;

// The main window's key that opens the line monitor.
inline constexpr std::string_view kMonitorKey = "F2";

// The line monitor 报文监视: a window of its own beside the console.
inline constexpr std::string_view kMonitorCaption = "报文监视";
inline constexpr std::string_view kStatsLegend = "浅红：校验错，或噪声占一成以上　浅黄：拒绝过重复呼叫，或有少量噪声";
inline constexpr int kMonitorClientWidth = 640;
inline constexpr int kMonitorClientHeight = 400;

inline constexpr std::array<ControlDesign, 14> kMonitorControls{{
    {"Button1", ControlKind::kButton, "暂停", 8, 8, 60, 25, true, 0},
    {"Button2", ControlKind::kButton, "清空", 72, 8, 60, 25, true, 1},
    {"Button3", ControlKind::kButton, "复制", 136, 8, 60, 25, true, 2},
    {"Button4", ControlKind::kButton, "保存…", 200, 8, 60, 25, true, 3},
    {"Label1", ControlKind::kLabel, "设备地址", 348, 14, 54, 13, true, -1},
    {"Edit1", ControlKind::kEdit, "", 404, 10, 62, 21, true, 5},
    // A running host's line, read only, through its tap.
    {"Button5", ControlKind::kButton, "附加到主机…", 472, 8, 88, 25, true, 6},
    // Shows or hides the per-device statistics beside the frame list.
    {"Button6", ControlKind::kButton, "统计", 566, 8, 66, 25, true, 7},
    {"ListView1", ControlKind::kList, "", 8, 40, 624, 352, true, 8},
    // The statistics, right of the frame list, hidden until 统计 is clicked;
    // the window then grows to the right to hold it (kMonitorClientWidthWithStats).
    {"ListView2", ControlKind::kList, "", 640, 40, 576, 352, false, 9},
    // A capture file (pcapng) shown in place of the line, read only; last
    // in the list so the other controls keep their places in it.
    {"Button7", ControlKind::kButton, "打开抓包…", 264, 8, 78, 25, true, 4},
    // What the statistics' row colours mean, under the statistics and
    // shown with them; the list gives up its height.
    {"Label2", ControlKind::kLabel, kStatsLegend, 640, 378, 576, 14, false, -1},
    // The line filter, in a row of its own above the lists, shown while
    // rows of two lines are held (the console's port and a host's); the
    // lists give up its height (kMonitorLineRowHeight).
    {"Label3", ControlKind::kLabel, "线路", 8, 44, 30, 13, false, -1},
    {"ComboBox1", ControlKind::kComboBox, "", 40, 40, 160, 21, false, 10},
}};
inline constexpr int kMonitorLineRowHeight = 28;

// The monitor's client width with the statistics shown: the frame list as
// designed, the statistics list and its right margin.
inline constexpr int kMonitorClientWidthWithStats = 1224;

// Where the two lists lie in a client area of the given size. The frame
// list keeps its left and top and its margins to the right and bottom edges;
// with the statistics shown, they keep their designed width at the right
// edge and the frame list ends a margin before them.
struct ControlRect {
  int left;
  int top;
  int width;
  int height;
};
struct MonitorLayout {
  ControlRect frames;
  ControlRect stats;
  ControlRect legend;  // under the statistics, as wide
};
// linesShown: the line filter's row is shown above the lists.
MonitorLayout LayOutMonitor(int clientWidth, int clientHeight, bool statsShown, bool linesShown = false);

// The pause button while paused.
inline constexpr std::string_view kMonitorResumeCaption = "继续";

// The monitor list's columns, with their widths in pixels.
struct ColumnDesign {
  std::string_view caption;
  int width;
  bool rightAligned = false;  // counts line up at the right
};
inline constexpr std::array<ColumnDesign, 4> kMonitorColumns{{
    {"时间", 90},
    {"方向", 70},
    {"字节", 250},
    {"含义", 190},
}};

// The statistics list's columns: one row per device address seen, then the
// line's noise.
inline constexpr std::array<ColumnDesign, 10> kStatsColumns{{
    {"地址", 40, true},
    {"设备", 96},  // 评价器12, 新呼叫器12; the whole table stays within the list
    {"收", 44, true},
    {"发", 44, true},
    {"重呼", 44, true},
    {"呼叫", 44, true},
    {"拒绝重复", 56, true},
    {"校验错", 48, true},
    {"首次", 76},
    {"最后", 76},
}};

// The file types the monitor saves, as the save dialog offers them.
inline constexpr std::string_view kSaveTextFilter = "文本文件 (*.txt)";
inline constexpr std::string_view kSaveCsvFilter = "CSV 文件 (*.csv)";
inline constexpr std::string_view kSavePcapngFilter = "抓包文件 (*.pcapng)";
inline constexpr std::string_view kSaveLogFilter = "文本文件 (*.txt)";
inline constexpr std::string_view kSaveMonitorTitle = "保存报文";
// The monitor's 打开抓包… dialog.
inline constexpr std::string_view kOpenCaptureFilter = "抓包文件 (*.pcapng)";
inline constexpr std::string_view kOpenCaptureTitle = "打开抓包";
inline constexpr std::string_view kSaveLogTitle = "保存日志";

// The log's context menu: the standard edit actions in Chinese, then the
// console's own.
enum class LogMenuCommand { kUndo, kCut, kCopy, kPaste, kDelete, kSelectAll, kMonitor, kSaveLog, kClearLog };

struct MenuItemDesign {
  LogMenuCommand command;
  std::string_view caption;
  std::string_view shortcut;  // as shown beside the caption; empty for none
  bool separatorBefore;
};

// The window's own menu, on a right-click anywhere on the window outside the
// log and the edits: the hidden evaluator group and the line monitor, which
// the design leaves no button for.
struct FormMenuItemDesign {
  FormMenuCommand command;
  std::string_view caption;
  std::string_view shortcut;
};

inline constexpr std::array<FormMenuItemDesign, 3> kFormMenu{{
    {FormMenuCommand::kEvaluator, "评价器", ""},
    {FormMenuCommand::kMonitor, "报文监视", kMonitorKey},
    {FormMenuCommand::kPortSettings, "端口设置…", ""},
}};

// The dialog 端口设置…: a port, the device it is to open (a serial device
// of the list, or a device server's address typed in), what it opens now
// and where that was set, and the buttons. ComboBox2 takes typing.
inline constexpr std::string_view kPortSettingsCaption = "端口设置";
inline constexpr int kPortSettingsClientWidth = 470;
inline constexpr int kPortSettingsClientHeight = 150;
inline constexpr std::array<ControlDesign, 9> kPortSettingsControls{{
    {"Label1", ControlKind::kLabel, "端口", 12, 14, 40, 13, true, -1},
    {"ComboBox1", ControlKind::kComboBox, "", 56, 10, 81, 21, true, 0},
    {"Label2", ControlKind::kLabel, "设备", 12, 44, 40, 13, true, -1},
    {"ComboBox2", ControlKind::kEditComboBox, "", 56, 40, 402, 21, true, 1},
    {"Label3", ControlKind::kLabel, "", 56, 68, 402, 13, true, -1},
    {"Label4", ControlKind::kLabel, "也可输入 tcp://主机:端口 或 rfc2217://主机:端口", 56, 88, 402, 13, true, -1},
    {"Button1", ControlKind::kButton, "保存", 221, 115, 75, 25, true, 2},
    {"Button2", ControlKind::kButton, "恢复默认", 302, 115, 75, 25, true, 3},
    {"Button3", ControlKind::kButton, "关闭", 383, 115, 75, 25, true, 4},
}};

inline constexpr std::array<MenuItemDesign, 9> kLogMenu{{
    {LogMenuCommand::kUndo, "撤销", "Ctrl+Z", false},
    {LogMenuCommand::kCut, "剪切", "Ctrl+X", true},
    {LogMenuCommand::kCopy, "复制", "Ctrl+C", false},
    {LogMenuCommand::kPaste, "粘贴", "Ctrl+V", false},
    {LogMenuCommand::kDelete, "删除", "Del", false},
    {LogMenuCommand::kSelectAll, "全选", "Ctrl+A", true},
    {LogMenuCommand::kMonitor, "报文监视", kMonitorKey, true},
    {LogMenuCommand::kSaveLog, "保存日志…", "", false},
    {LogMenuCommand::kClearLog, "清空", "", false},
}};

}  // namespace pelmo
