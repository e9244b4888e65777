// What the console's buttons and its caller-event handler do, apart from any
// window toolkit: the window supplies a view of its controls, the library is
// reached through an interface, so the logic runs the same in every window and
// in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host_attachment.h"
#include "link_status.h"
#include "monitor_model.h"
#include "port_tooltip.h"
#include "stamps.h"
#include "zavo.h"

namespace pelmo {

// The library functions the console calls, as the exports have them.
class ConsoleLibrary {
 public:
  virtual ~ConsoleLibrary() = default;
  virtual int32_t openCom(int32_t port, ZavoWindow window) = 0;
  virtual void CloseCom() = 0;
  virtual int32_t ReturnParan(int32_t* callerNo, int32_t* kind, int32_t* value3, int32_t* value4) = 0;
  virtual int32_t SendToWindows(int32_t callerNo, int32_t twoDigit, int32_t fourDigit, int32_t promptCode) = 0;
  virtual int32_t Eva_SendDataPingjia(int32_t evaluatorNo) = 0;
  virtual int32_t Eva_SendDataHYGL(int32_t evaluatorNo) = 0;
  virtual int32_t Eva_SendDataYMX(int32_t evaluatorNo) = 0;
  // Why the last openCom failed, as the library words it.
  virtual std::string GetComError() = 0;
  // The same in full: port, device, the system's reason, the remedy.
  virtual std::string GetComErrorDetail() = 0;
  // The same as a code, ZAVO_ERROR_*.
  virtual int32_t GetComErrorCode() = 0;
  // The link's state, ZAVO_STATE_*.
  virtual int32_t GetComState() = 0;
  // Sets (or, with a null proc, clears) the library's line trace.
  virtual void SetTrace(ZavoTraceProc proc, void* context) = 0;
};

// The window's four edits.
enum class Edit { kEdit1, kEdit2, kEdit3, kEdit4 };

// What the logic needs of the window's controls and boxes.
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  // The index of the chosen item of the port list, none when nothing is chosen.
  virtual std::optional<int> SelectedPortIndex() const = 0;
  virtual std::string EditText(Edit edit) const = 0;
  virtual void SetEditText(Edit edit, const std::string& text) = 0;
  virtual void ClearLog() = 0;
  virtual void AppendLogLine(const std::string& line) = 0;
  // A modal box without icon, one OK button, centred on the screen.
  virtual void ShowMessageBox(const std::string& caption, const std::string& text) = 0;
  // A modal error box with the stop icon and one OK button.
  virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
  // The short status text beside 关闭串口.
  virtual void SetStatusText(const std::string& text) = 0;
  // Shows or hides the designed evaluator group (kEvaluatorGroup), growing
  // the window downward to hold it or back to its designed size.
  virtual void ShowEvaluatorGroup(bool shown) = 0;
  // Opens (or raises) the line monitor.
  virtual void ShowMonitor() = 0;
  // Shows the dialog 端口设置… for port number port (1 to 10), modal.
  virtual void ShowPortSettings(int32_t /*port*/) {}
};

// The window's own menu (a right-click on the window): see kFormMenu.
enum class FormMenuCommand { kEvaluator, kMonitor, kPortSettings };

class ConsoleForm {
 public:
  // The prompt code passed with display data: the display alone, no sound.
  static constexpr int32_t kDisplayPromptCode = 0;

  // now gives the local time of the console's own link events.
  ConsoleForm(ConsoleLibrary& library, ConsoleView& view, std::string title,
              double (*now)() = &zavo::words::LocalTimeNow, HostAttachment::Tap tap = HostAttachment::SystemTap());
  ~ConsoleForm();
  ConsoleForm(const ConsoleForm&) = delete;
  ConsoleForm& operator=(const ConsoleForm&) = delete;

  // The window that receives the library's caller events; passed to openCom.
  void SetWindow(ZavoWindow window) { window_ = window; }
  // Where each port number leads, for the words of a failed open; the
  // window supplies it from the system.
  void SetPortLookup(PortLookup lookup) { lookup_ = std::move(lookup); }
  ZavoWindow Window() const { return window_; }
  const std::string& Title() const { return title_; }

  void FormCreate();
  void Button1Click();  // open the chosen port
  void Button2Click();  // close the port
  void Button3Click();  // send display data
  void Button4Click();  // decode the sample frame text into the send group
  void Button5Click();  // evaluator: please rate
  void Button6Click();  // evaluator: welcome
  void Button7Click();  // evaluator: one-metre line
  void Button8Click();  // 端口设置…: for the chosen port, else com1
  // The handler of the library's caller-event message. Returns the message's
  // result, always 0.
  int32_t WMCallerEvent(int64_t wParam, int64_t lParam);
  // The window's menu.
  void FormMenuChosen(FormMenuCommand command);
  [[nodiscard]] bool EvaluatorShown() const { return evaluatorShown_; }

  // Runs one handler of the window (a click, a menu command, a timer, the
  // caller event) the way the program's top-level error handling does:
  // whatever it throws ends in the error box with the program title, and
  // the program goes on. Both toolkits call every handler through it.
  void Run(const std::function<void()>& handler) noexcept;

  // Asks the library how the line is; the window calls it on a timer of
  // about 250 ms, so a lost or restored line shows within a moment.
  void PollLinkState();

  // The line monitor's lines: every frame of the trace and every link event.
  MonitorModel& Monitor() { return monitor_; }
  // The monitor's attachment to a running host's line. While it lasts,
  // 打开串口 leaves that port alone, and 发送 says that it reaches no
  // device there.
  HostAttachment& Host() { return host_; }

 private:
  static void ZAVO_CALLBACK TraceProc(const ZavoTraceRecord* record, void* context);
  void LinkEvent(const std::string& text);
  // Reads one edit as an integer; on failure shows the error box and gives none.
  std::optional<int32_t> ReadEdit(Edit edit);
  void ShowError(const std::string& message);
  // waitsForRating: the library refuses this prompt while an evaluation
  // (six seconds after 请评价) is under way.
  void SendToEvaluator(int32_t (ConsoleLibrary::*prompt)(int32_t), std::string_view caption, bool waitsForRating);

  ConsoleLibrary& library_;
  ConsoleView& view_;
  std::string title_;
  ZavoWindow window_{};
  MonitorModel monitor_;
  HostAttachment host_;
  LinkStatus link_;
  double (*now_)();
  bool tracing_ = false;
  bool evaluatorShown_ = false;
  PortLookup lookup_;
};

}  // namespace pelmo
