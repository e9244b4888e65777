/*
 * Runs the console window on Qt: it builds widgets from the design tables, hands clicks, menu
 * choices, timer ticks and library messages to the logic, and carries out what the logic asks of
 * its view. The constructor builds the controls first, then registers the library window and joins
 * the library's loop to Qt's, and calls FormCreate last, when the widgets and the port lookup are
 * in place. Form buttons, the link poll and caller events reach the logic through logic_.Run,
 * which lets no exception out into Qt or the library.
 */
#include "form1.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <exception>
#include <vector>

#include "console_files.h"
#include "console_texts.h"
#include "controls.h"
#include "monitor_window.h"
#include "port_info.h"
#include "port_map_file.h"
#include "port_settings.h"

namespace pelmo {
namespace {

// How often the link's state is asked for: a lost line shows within a
// quarter of a second, and the call costs nothing.
constexpr int kLinkPollMs = 250;

// The standard buttons of Qt's boxes and dialogs (OK, Cancel, Save) in
// Chinese, as the rest of the window, whatever the user's locale.
void InstallChineseTranslation() {
  // With no application yet the flag stays false, so a later call can still install the texts. A
  // failed load leaves it true and is not tried again.
  static bool installed = false;
  if (installed || QCoreApplication::instance() == nullptr) return;
  installed = true;
  // Qt keeps only a pointer to an installed translator, so the application owns it and it outlives
  // any one form.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

// The device the library opens for a port, and whether it is there. The
// tooltip only looks: opening each port to probe it would move the modem
// lines of whatever hangs on it, each time the mouse rests on the list.
PortMapping SystemPortLookup(int32_t port) {
  PortMapping mapping;
  // Port 3 is resolved under the name "COM3".
  const zavo::PortChoice choice = zavo::ResolvePort("COM" + std::to_string(port));
  mapping.device = choice.target;
  mapping.source = choice.source;
  // Only existence and access rights are read, so a port another program holds still shows as
  // present. An empty target counts as missing. For a network address the tooltip prints the
  // endpoint and ignores the presence found here.
  const QFileInfo device(QString::fromStdString(mapping.device));
  if (!device.exists()) {
    mapping.presence = PortPresence::kMissing;
  } else if (!device.isReadable() || !device.isWritable()) {
    mapping.presence = PortPresence::kDenied;
  } else {
    mapping.presence = PortPresence::kPresent;
  }
  return mapping;
}

// A box's text with every path and address kept on one line: the label
// wraps the words around them, never a path at its slashes or dashes.
// Plain text when there is none.
void SetBoxText(QMessageBox& box, const std::string& text) {
  const std::vector<TextRun> runs = PathRuns(text);
  if (runs.empty()) {
    box.setTextFormat(Qt::PlainText);
    box.setText(Text(text));
    return;
  }
  // Run offsets count bytes of the UTF-8 text, so each piece is cut out before it becomes a
  // QString. Runs must come in ascending order without overlap. For "Open /dev/ttyS0\nfailed" with
  // a run at 5 of length 10, the pieces are 0 to 5 plain, 5 to 15 unbroken, and 15 to 22 plain.
  QString html;
  std::size_t at = 0;
  // Escaping comes before the line breaks are replaced; the other way round the <br> tags
  // themselves would be escaped and shown as text.
  const auto plain = [&html, &text](std::size_t from, std::size_t to) {
    html += Text(std::string_view(text).substr(from, to - from))
                .toHtmlEscaped()
                .replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  };
  for (const TextRun& run : runs) {
    plain(at, run.start);
    html += QStringLiteral("<span style=\"white-space:nowrap\">") +
            Text(std::string_view(text).substr(run.start, run.length)).toHtmlEscaped() + QStringLiteral("</span>");
    at = run.start + run.length;
  }
  plain(at, text.size());
  box.setTextFormat(Qt::RichText);
  box.setText(html);
}

// The dialog's view of the system: the library's own port information, so
// it offers what the library opens and saves where the library reads.
PortSystem SystemPorts() {
  PortSystem system;
  system.lookup = &SystemPortLookup;
  system.devices = [] { return zavo::SerialDevices(); };
  // A link and the device it points to give the same path; a path that does not exist gives an
  // empty string.
  system.realPath = [](const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).canonicalFilePath().toStdString();
  };
  system.save = &zavo::SaveUserPortLine;
  system.networkOnly = zavo::PortMapTargets() == zavo::MapTargets::kNetworkOnly;
  return system;
}

}  // namespace

// logic_ is the first member, so it receives this form as its view before the widget pointers are
// even initialised. Nothing may call the view until BuildControls has run.
Form1::Form1(ConsoleLibrary& library, std::string title, QWidget* parent)
    : QWidget(parent), logic_(library, *this, std::move(title)) {
  InstallChineseTranslation();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Text(kFormCaption));

  QFont font;
  font.setFamilies({Text(kFormFontName), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
  // A size in pixels keeps the text in step with the controls' fixed pixel geometry; a point size
  // would follow the screen's resolution.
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

  // The library gets a raw pointer to this form as context, which is why the destructor must take
  // the window down again.
  logic_.SetWindow(ZavoCreateWindow(&Form1::WindowProc, this));
  // Qt watches the library's descriptor and dispatches on the window's own thread, where widgets
  // may be touched. With a negative descriptor there is nothing to watch and loopNotifier_ stays
  // null.
  const int loopFd = ZavoLoopFd();
  if (loopFd >= 0) {
    loopNotifier_ = new QSocketNotifier(loopFd, QSocketNotifier::Read, this);
    connect(loopNotifier_, &QSocketNotifier::activated, this, [] { ZavoDispatch(0); });
  }

  linkPoll_ = new QTimer(this);
  linkPoll_->setInterval(kLinkPollMs);
  connect(linkPoll_, &QTimer::timeout, this, [this] { logic_.Run([this] { logic_.PollLinkState(); }); });
  linkPoll_->start();

  // The menus are built anew for each right-click, so a shortcut on one of their actions lasts
  // only as long as the menu. This one lasts as long as the window.
  auto* monitorKey = new QShortcut(QKeySequence(Text(kMonitorKey)), this);
  connect(monitorKey, &QShortcut::activated, this,
          [this] { logic_.Run([this] { logic_.FormMenuChosen(FormMenuCommand::kMonitor); }); });

  // The window's menu: a right-click on the form or on a control that has
  // no menu of its own.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ShowFormMenu(at); });

  logic_.SetPortLookup(&SystemPortLookup);
  logic_.FormCreate();
}

// The order matters: the notifier stops first so no message is dispatched into a form being torn
// down. The monitor goes while logic_, whose objects it was given, still exists. The library
// window goes only if it was created, since its number is above 0 when valid.
Form1::~Form1() {
  if (loopNotifier_ != nullptr) loopNotifier_->setEnabled(false);
  monitor_.reset();
  if (logic_.Window() > 0) ZavoDestroyWindow(logic_.Window());
}

void Form1::BuildControls() {
  CreateControls(kFormControls, this);
  // The names and widget classes looked up here must match the design table: findChild returns
  // null when nothing fits, and these pointers are used unchecked.
  comboBox1_ = findChild<QComboBox*>(QStringLiteral("ComboBox1"), Qt::FindDirectChildrenOnly);
  for (const std::string& port : PortList()) comboBox1_->addItem(Text(port));
  // Adding the first item to an empty combo box selects it, so the choice is cleared again. Until
  // a port is picked, SelectedPortIndex returns no value.
  comboBox1_->setCurrentIndex(-1);
  // The tooltip is made when it is asked for, so it tells whether each
  // device is there now.
  comboBox1_->installEventFilter(this);
  memo1_ = findChild<QPlainTextEdit*>(QStringLiteral("Memo1"), Qt::FindDirectChildrenOnly);
  memo1_->setPlainText(QStringLiteral("Memo1"));  // as designed; the creation handler empties it
  memo1_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(memo1_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ShowLogMenu(at); });
  for (int i = 0; i < 4; ++i) {
    // Index 0 holds Edit1 and index 3 holds Edit4; EditWidget relies on the values of Edit running
    // from 0 to 3 in the same order.
    edits_[i] = findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(i + 1), Qt::FindDirectChildrenOnly);
  }
  status_ = findChild<QLabel*>(QStringLiteral("Label7"), Qt::FindDirectChildrenOnly);

  // Every click goes to the handler the design names for it.
  for (const ControlDesign& design : kFormControls) {
    if (design.onClick == nullptr) continue;
    auto* button = findChild<QPushButton*>(Text(design.name), Qt::FindDirectChildrenOnly);
    // The handler is a pointer to a member of the logic, called on logic_ at each click. A design
    // entry that names one must be a button, or the lookup above finds nothing to connect.
    const auto handler = design.onClick;
    connect(button, &QPushButton::clicked, this,
            [this, handler] { logic_.Run([this, handler] { (logic_.*handler)(); }); });
  }
}

// The context is the form pointer passed to ZavoCreateWindow. Messages other than the caller event
// are ignored, and the answer is 0 either way.
int32_t Form1::WindowProc(ZavoWindow, uint32_t message, int32_t wParam, int32_t lParam, void* context) {
  if (message != ZAVO_WM_CALLER_EVENT) return 0;
  auto* form = static_cast<Form1*>(context);
  // Runs inside the library's handling of received data: nothing may escape
  // into it, and Run lets nothing escape.
  form->logic_.Run([form, wParam, lParam] { form->logic_.WMCallerEvent(wParam, lParam); });
  return 0;
}

QLineEdit* Form1::EditWidget(Edit edit) const {
  return edits_[static_cast<int>(edit)];
}

// The index counts from 0, so the first port in the list gives 0, not 1. Qt's -1 for no choice
// becomes an empty optional.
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

// The line becomes a paragraph of its own, and the view follows it only if it was already scrolled
// to the end.
void Form1::AppendLogLine(const std::string& line) {
  memo1_->appendPlainText(Text(line));
}

void Form1::ShowMessageBox(const std::string& caption, const std::string& text) {
  // No parent: the box is centred on the screen, and it blocks the whole program.
  QMessageBox box(QMessageBox::NoIcon, Text(caption), QString(), QMessageBox::Ok);
  SetBoxText(box, text);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowModality(Qt::ApplicationModal);
  // exec runs an event loop of its own, so caller events and link polls go on while the box is
  // open. The logic can therefore be entered again before this call returns.
  box.exec();
}

void Form1::SetStatusText(const std::string& text) {
  status_->setText(Text(text));
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  // Returning true ends the event here, so the combo box does not handle it as well; other events
  // go on to the base class.
  if (watched == comboBox1_ && event->type() == QEvent::ToolTip) {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), PortTooltip(), comboBox1_);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QString Form1::PortTooltip() const {
  return Text(PortTooltipText(&SystemPortLookup, kPortCount));
}

void Form1::ShowEvaluatorGroup(bool shown) {
  for (const std::string_view name : kEvaluatorGroup) {
    if (auto* control = findChild<QWidget*>(Text(name), Qt::FindDirectChildrenOnly)) control->setVisible(shown);
  }
  // The height changes together with the group's visibility, while a width the user has chosen is
  // kept.
  resize(width(), shown ? kFormClientHeightWithEvaluator : kFormClientHeight);
}

// The lambdas below capture locals by reference. That holds because exec keeps this function
// running until the dialog closes, and the dialog, as the connections' context, ends them when it
// is destroyed.
void Form1::ShowPortSettings(int32_t port) {
  PortSettings settings(SystemPorts());
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("PortSettings"));
  dialog.setWindowTitle(Text(kPortSettingsCaption));
  dialog.setFont(font());
  CreateControls(kPortSettingsControls, &dialog);
  dialog.setFixedSize(kPortSettingsClientWidth, kPortSettingsClientHeight);
  auto* ports = dialog.findChild<QComboBox*>(QStringLiteral("ComboBox1"), Qt::FindDirectChildrenOnly);
  auto* devices = dialog.findChild<QComboBox*>(QStringLiteral("ComboBox2"), Qt::FindDirectChildrenOnly);
  auto* current = dialog.findChild<QLabel*>(QStringLiteral("Label3"), Qt::FindDirectChildrenOnly);
  for (int32_t n = 1; n <= kLibraryPorts; ++n) ports->addItem(Text(ShownPortName(n)));
  for (const DeviceChoice& choice : settings.Choices()) devices->addItem(Text(choice.label));
  // Puts the stored state of port n into the fields, replacing whatever was typed there. The
  // tooltip repeats the current text, so one too long for the label can still be read.
  const auto show = [&](int32_t n) {
    devices->setEditText(Text(settings.ShownTarget(n)));
    current->setText(Text(settings.CurrentText(n)));
    current->setToolTip(current->text());
  };
  // List index and port number differ by one: port 3 sits at index 2.
  ports->setCurrentIndex(port - 1);
  // Called by hand because the signal is connected only afterwards. Port 1 would bring no signal
  // anyway, since filling the list has already selected it.
  show(port);
  connect(ports, &QComboBox::currentIndexChanged, &dialog, [&](int index) { show(index + 1); });
  // Button1 saves and Button2 resets through this one path. An empty string from either means
  // success. On an error the fields are left alone, so a mistyped address can be corrected; on
  // success they are read back, and a note follows if the environment has something to say about
  // the port.
  const auto act = [&](bool reset) {
    const int32_t n = ports->currentIndex() + 1;
    const std::string error = reset ? settings.Reset(n) : settings.Save(n, devices->currentText().toStdString());
    if (!error.empty()) {
      ShowErrorBox(logic_.Title(), error);
      return;
    }
    show(n);
    if (const std::string note = settings.EnvironmentNote(n); !note.empty()) ShowMessageBox(logic_.Title(), note);
  };
  connect(dialog.findChild<QPushButton*>(QStringLiteral("Button1")), &QPushButton::clicked, &dialog,
          [&] { act(false); });
  connect(dialog.findChild<QPushButton*>(QStringLiteral("Button2")), &QPushButton::clicked, &dialog,
          [&] { act(true); });
  connect(dialog.findChild<QPushButton*>(QStringLiteral("Button3")), &QPushButton::clicked, &dialog, &QDialog::accept);
  dialog.exec();
}

// The point is relative to the form, as the context menu signal gives it, and is turned into a
// screen position for the menu.
void Form1::ShowFormMenu(const QPoint& at) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("FormMenu"));
  for (const FormMenuItemDesign& item : kFormMenu) {
    QAction* action = menu.addAction(Text(item.caption));
    if (!item.shortcut.empty()) action->setShortcut(QKeySequence(Text(item.shortcut)));
    // The tick is read from the logic each time the menu is built, so it needs no updating when
    // the group is shown or hidden in another way.
    if (item.command == FormMenuCommand::kEvaluator) {
      action->setCheckable(true);
      action->setChecked(logic_.EvaluatorShown());
    }
    const FormMenuCommand command = item.command;
    connect(action, &QAction::triggered, this,
            [this, command] { logic_.Run([this, command] { logic_.FormMenuChosen(command); }); });
  }
  menu.exec(mapToGlobal(at));
}

// The first call creates the monitor and later calls bring the same one back. show alone does not
// move a window that is already visible to the front, hence raise and activateWindow. The form
// keeps ownership; the caller must not delete the returned pointer.
QWidget* Form1::OpenMonitor() {
  if (!monitor_) monitor_ = std::make_unique<MonitorWindow>(logic_.Monitor(), &logic_.Host());
  monitor_->setFont(font());
  monitor_->show();
  monitor_->raise();
  monitor_->activateWindow();
  return monitor_.get();
}

void Form1::ShowLogMenu(const QPoint& at) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("LogMenu"));
  // Cut, copy and delete need a selection. These states are taken once, as the menu opens, and
  // commands without a case below stay enabled.
  const bool selected = memo1_->textCursor().hasSelection();
  for (const MenuItemDesign& item : kLogMenu) {
    if (item.separatorBefore) menu.addSeparator();
    QAction* action = menu.addAction(Text(item.caption));
    if (!item.shortcut.empty()) action->setShortcut(QKeySequence(Text(item.shortcut)));
    switch (item.command) {
      case LogMenuCommand::kUndo:
        action->setEnabled(memo1_->document()->isUndoAvailable());
        break;
      case LogMenuCommand::kCut:
      case LogMenuCommand::kCopy:
      case LogMenuCommand::kDelete:
        action->setEnabled(selected);
        break;
      case LogMenuCommand::kPaste:
        action->setEnabled(memo1_->canPaste());
        break;
      default:
        break;
    }
    const LogMenuCommand command = item.command;
    connect(action, &QAction::triggered, this,
            [this, command] { logic_.Run([this, command] { LogMenuCommandChosen(command); }); });
  }
  // Here the point is relative to the memo, not to the form, so the memo has to map it.
  menu.exec(memo1_->mapToGlobal(at));
}

void Form1::LogMenuCommandChosen(LogMenuCommand command) {
  switch (command) {
    case LogMenuCommand::kUndo:
      memo1_->undo();
      break;
    case LogMenuCommand::kCut:
      memo1_->cut();
      break;
    case LogMenuCommand::kCopy:
      memo1_->copy();
      break;
    case LogMenuCommand::kPaste:
      memo1_->paste();
      break;
    case LogMenuCommand::kDelete:
      // Unlike cut, this leaves the clipboard alone. textCursor returns a copy, but the copy edits
      // the same document, so it need not be set back.
      memo1_->textCursor().removeSelectedText();
      break;
    case LogMenuCommand::kSelectAll:
      memo1_->selectAll();
      break;
    case LogMenuCommand::kMonitor:
      // Goes through the logic, as the shortcut and the form's menu do, rather than opening the
      // monitor directly.
      logic_.FormMenuChosen(FormMenuCommand::kMonitor);
      break;
    case LogMenuCommand::kSaveLog:
      SaveLog();
      break;
    case LogMenuCommand::kClearLog:
      // Clearing also drops the undo history, so Undo cannot bring the log back.
      memo1_->clear();
      break;
  }
}

std::string Form1::SaveLogTo(const std::string& path) {
  std::vector<std::string> lines;
  const QString text = memo1_->toPlainText();
  // Splitting an empty text would give one empty line, so an empty log is passed on as no lines at
  // all. "a\nb" gives two.
  if (!text.isEmpty()) {
    for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
  }
  return WriteFile(path, LogFileText(lines));
}

void Form1::SaveLog() {
  // Asked about replacing only once the name is whole, extension included.
  QString path = QFileDialog::getSaveFileName(this, Text(kSaveLogTitle), QString(), Text(kSaveLogFilter), nullptr,
                                              QFileDialog::DontConfirmOverwrite);
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  // "log" becomes "log.txt", while "log.csv" is kept. This must come before the check for an
  // existing file, or the question would be about the wrong name.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
  // The question is asked only when the file exists. No is the default button, so pressing Enter
  // keeps the old file.
  if (QFileInfo::exists(path) &&
      QMessageBox::question(this, Text(kSaveLogTitle), Text(ReplaceQuestion(path.toStdString())),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  const std::string error = SaveLogTo(path.toStdString());
  if (!error.empty()) ShowErrorBox(logic_.Title(), error);
}

// Unlike ShowMessageBox, this box has the form as its parent, so it belongs to the window and
// stays above it. It too runs its own event loop until it is closed.
void Form1::ShowErrorBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, Text(caption), QString(), QMessageBox::Ok, this);
  SetBoxText(box, text);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace pelmo
