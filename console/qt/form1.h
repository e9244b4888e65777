// The console window on Qt 6 Widgets: the controls laid out by the shared
// design, the library's message loop joined to Qt's, and every click handed
// to the console's logic.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "console_form.h"
#include "form_design.h"
#include "port_tooltip.h"
#include "zavo.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSocketNotifier;
class QTimer;

namespace pelmo {

class MonitorWindow;

class Form1 final : public QWidget, public ConsoleView {
 public:
  // The window registers itself with the library's message loop; library
  // events are handled while Qt runs its loop, also inside modal boxes.
  Form1(ConsoleLibrary& library, std::string title, QWidget* parent = nullptr);
  ~Form1() override;
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // The library window that receives the caller events (above 0 when valid).
  ZavoWindow LibraryWindow() const { return logic_.Window(); }

  // The line monitor, created on first use (F2 or a menu).
  QWidget* OpenMonitor();
  MonitorWindow* Monitor() const { return monitor_.get(); }
  // Writes the log to path; returns the reason when that failed.
  std::string SaveLogTo(const std::string& path);
  // The port list's tooltip as it reads now.
  QString PortTooltip() const;

  // ConsoleView
  std::optional<int> SelectedPortIndex() const override;
  std::string EditText(Edit edit) const override;
  void SetEditText(Edit edit, const std::string& text) override;
  void ClearLog() override;
  void AppendLogLine(const std::string& line) override;
  void ShowMessageBox(const std::string& caption, const std::string& text) override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  void SetStatusText(const std::string& text) override;
  void ShowEvaluatorGroup(bool shown) override;
  void ShowMonitor() override { OpenMonitor(); }
  void ShowPortSettings(int32_t port) override;

  // The window's own menu, as a right-click anywhere on it opens it.
  void ShowFormMenu(const QPoint& at);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowLogMenu(const QPoint& at);
  void LogMenuCommandChosen(LogMenuCommand command);
  void SaveLog();
  static int32_t WindowProc(ZavoWindow window, uint32_t message, int32_t wParam, int32_t lParam, void* context);
  void BuildControls();
  QLineEdit* EditWidget(Edit edit) const;

  ConsoleForm logic_;
  QComboBox* comboBox1_ = nullptr;
  QPlainTextEdit* memo1_ = nullptr;
  QLineEdit* edits_[4] = {};
  QLabel* status_ = nullptr;
  QSocketNotifier* loopNotifier_ = nullptr;
  QTimer* linkPoll_ = nullptr;
  std::unique_ptr<MonitorWindow> monitor_;
};

}  // namespace pelmo
