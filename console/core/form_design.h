// The layout of the console window, shared by every window implementation:
// the controls with their captions, places (client pixels at 96 dpi), sizes,
// visibility and tab order.
#ifndef PELMO_FORM_DESIGN_H
#define PELMO_FORM_DESIGN_H

#include <array>
#include <string_view>

namespace pelmo {

enum class ControlKind { kLabel, kComboBox, kButton, kMemo, kEdit };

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

inline constexpr std::array<ControlDesign, 19> kFormControls{{
    {"Label2", ControlKind::kLabel, "COM口设置", 8, 12, 89, 13, true, -1},
    {"ComboBox1", ControlKind::kComboBox, "", 79, 8, 81, 21, true, 12},
    {"Button1", ControlKind::kButton, "打开串口", 11, 36, 75, 25, true, 0},
    {"Label3", ControlKind::kLabel, "呼叫器的数据", 24, 72, 105, 13, true, -1},
    {"Memo1", ControlKind::kMemo, "", 24, 88, 249, 89, true, 6},
    {"Button2", ControlKind::kButton, "关闭串口", 24, 216, 75, 25, true, 1},
    {"Label4", ControlKind::kLabel, "呼叫器ID", 304, 40, 73, 13, true, -1},
    {"Edit1", ControlKind::kEdit, "", 304, 56, 121, 21, true, 3},
    {"Label5", ControlKind::kLabel, "等待人数", 304, 88, 81, 13, true, -1},
    {"Edit2", ControlKind::kEdit, "", 304, 104, 121, 21, true, 4},
    {"Label6", ControlKind::kLabel, "显示号码", 304, 136, 73, 13, true, -1},
    {"Edit3", ControlKind::kEdit, "", 304, 152, 121, 21, true, 5},
    {"Button3", ControlKind::kButton, "发送", 304, 184, 75, 25, true, 2},
    {"Button4", ControlKind::kButton, "Button4", 248, 272, 75, 25, false, 7},
    {"Label1", ControlKind::kLabel, "评价器地址：", 90, 308, 72, 13, false, -1},
    {"Edit4", ControlKind::kEdit, "", 168, 304, 121, 21, false, 11},
    {"Button5", ControlKind::kButton, "请评价", 72, 336, 75, 25, false, 8},
    {"Button6", ControlKind::kButton, "欢迎光临", 176, 336, 75, 25, false, 9},
    {"Button7", ControlKind::kButton, "1米线", 288, 336, 75, 25, false, 10},
}};

}  // namespace pelmo

#endif  // PELMO_FORM_DESIGN_H
