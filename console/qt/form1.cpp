#include "form1.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QString>
#include <algorithm>
#include <exception>
#include <vector>

#include "console_texts.h"
#include "form_design.h"

namespace pelmo {
namespace {

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

Form1::Form1(ConsoleLibrary& library, std::string title, QWidget* parent)
    : QWidget(parent), logic_(library, *this, std::move(title)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Text(kFormCaption));

  QFont font;
  font.setFamilies({Text(kFormFontName), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
  font.setPixelSize(kFormFontPixels);
  setFont(font);

  // The form's background is the button face.
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  BuildControls();
  resize(kFormClientWidth, kFormClientHeight);
  move(kFormLeft, kFormTop);

  logic_.SetWindow(ZavoCreateWindow(&Form1::WindowProc, this));
  const int loopFd = ZavoLoopFd();
  if (loopFd >= 0) {
    loopNotifier_ = new QSocketNotifier(loopFd, QSocketNotifier::Read, this);
    connect(loopNotifier_, &QSocketNotifier::activated, this, [] { ZavoDispatch(0); });
  }

  logic_.FormCreate();
}

Form1::~Form1() {
  if (loopNotifier_ != nullptr) loopNotifier_->setEnabled(false);
  if (logic_.Window() > 0) ZavoDestroyWindow(logic_.Window());
}

void Form1::BuildControls() {
  std::vector<std::pair<int, QWidget*>> tabOrder;
  for (const ControlDesign& design : kFormControls) {
    QWidget* widget = nullptr;
    switch (design.kind) {
      case ControlKind::kLabel:
        widget = new QLabel(Text(design.caption), this);
        break;
      case ControlKind::kButton:
        widget = new QPushButton(Text(design.caption), this);
        break;
      case ControlKind::kComboBox: {
        comboBox1_ = new QComboBox(this);  // pick only: not editable
        for (const std::string& port : PortList()) comboBox1_->addItem(Text(port));
        comboBox1_->setCurrentIndex(-1);
        widget = comboBox1_;
        break;
      }
      case ControlKind::kMemo:
        memo1_ = new QPlainTextEdit(this);
        memo1_->setTabChangesFocus(true);  // Tab moves on through the form, as in every other control
        memo1_->setPlainText(QStringLiteral("Memo1"));  // as designed; the creation handler empties it
        widget = memo1_;
        break;
      case ControlKind::kEdit: {
        auto* edit = new QLineEdit(this);
        const int number = design.name.back() - '1';
        edits_[number] = edit;
        widget = edit;
        break;
      }
    }
    widget->setObjectName(Text(design.name));
    widget->setGeometry(design.left, design.top, design.width, design.height);
    widget->setVisible(design.shown);
    if (design.tabOrder >= 0) tabOrder.emplace_back(design.tabOrder, widget);
  }
  std::sort(tabOrder.begin(), tabOrder.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);

  ConnectButton("Button1", &ConsoleForm::Button1Click);
  ConnectButton("Button2", &ConsoleForm::Button2Click);
  ConnectButton("Button3", &ConsoleForm::Button3Click);
  ConnectButton("Button4", &ConsoleForm::Button4Click);
  ConnectButton("Button5", &ConsoleForm::Button5Click);
  ConnectButton("Button6", &ConsoleForm::Button6Click);
  ConnectButton("Button7", &ConsoleForm::Button7Click);
}

void Form1::ConnectButton(const char* name, void (ConsoleForm::*handler)()) {
  auto* button = findChild<QPushButton*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
  connect(button, &QPushButton::clicked, this, [this, handler] { Guarded([this, handler] { (logic_.*handler)(); }); });
}

void Form1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowErrorBox(logic_.Title(), e.what());
  } catch (...) {
    ShowErrorBox(logic_.Title(), "Unexpected error.");
  }
}

int32_t Form1::WindowProc(ZavoWindow, uint32_t message, int32_t wParam, int32_t lParam, void* context) {
  if (message != ZAVO_WM_CALLER_EVENT) return 0;
  auto* form = static_cast<Form1*>(context);
  // Runs inside the library's handling of received data: nothing may escape.
  try {
    return form->logic_.WMCallerEvent(wParam, lParam);
  } catch (...) {
    return 0;
  }
}

QLineEdit* Form1::EditWidget(Edit edit) const {
  return edits_[static_cast<int>(edit)];
}

std::optional<int> Form1::SelectedPortIndex() const {
  const int index = comboBox1_->currentIndex();
  if (index < 0) return std::nullopt;
  return index;
}

std::string Form1::EditText(Edit edit) const {
  return EditWidget(edit)->text().toStdString();
}

void Form1::SetEditText(Edit edit, const std::string& text) {
  EditWidget(edit)->setText(Text(text));
}

void Form1::ClearLog() {
  memo1_->clear();
}

void Form1::AppendLogLine(const std::string& line) {
  memo1_->appendPlainText(Text(line));
}

void Form1::ShowMessageBox(const std::string& caption, const std::string& text) {
  // No parent: the box is centred on the screen, and it blocks the whole program.
  QMessageBox box(QMessageBox::NoIcon, Text(caption), Text(text), QMessageBox::Ok);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void Form1::ShowErrorBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, Text(caption), Text(text), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace pelmo
