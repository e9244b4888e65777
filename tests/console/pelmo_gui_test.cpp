// The console window with the real library, driven through its widgets. The
// serial line is a pseudo-terminal that this test plays as a caller keypad.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "console_texts.h"
#include "describe.h"
#include "form1.h"
#include "form_design.h"
#include "golden_frames.h"
#include "line_text.h"
#include "monitor_texts.h"
#include "monitor_window.h"
#include "protocol.h"
#include "serial_device.h"
#include "zavo_library.h"

namespace {

using pelmo::ControlDesign;
using pelmo::kFormControls;

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray bytes;
  for (int v : values) bytes.append(static_cast<char>(v));
  return bytes;
}

// The keypads' end of the line, played by the device simulator's code on a
// pseudo-terminal.
class PtyLine {
 public:
  PtyLine() {
    std::string error;
    device_ = zavo::sim::SerialDevice::CreatePty(error);
  }

  bool ok() const { return device_ != nullptr; }
  const std::string& SlavePath() const { return device_->path(); }

  // Takes whatever the library has written so far.
  void Drain() {
    std::string bytes;
    device_->Read(bytes);
    received_.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  const QByteArray& Received() const { return received_; }

  bool Write(const std::string& bytes) {
    std::string error;
    return device_->Write(bytes, error);
  }

 private:
  std::unique_ptr<zavo::sim::SerialDevice> device_;
  QByteArray received_;
};

// A box seen while a click ran, closed with its OK button.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QRect geometry;
  bool hasParent = false;
};

// A queue host of its own process holding com3 with its tap on. It
// publishes the tap in a runtime folder of its own, where this process
// looks too until the host is stopped at the end of the scope.
class TapHost {
 public:
  TapHost() : runtimeBefore_(qgetenv("XDG_RUNTIME_DIR")) {}
  ~TapHost() {
    process_.kill();
    process_.waitForFinished(5000);
    if (runtimeBefore_.isNull()) {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      qputenv("XDG_RUNTIME_DIR", runtimeBefore_);
    }
  }
  TapHost(const TapHost&) = delete;
  TapHost& operator=(const TapHost&) = delete;

  QTemporaryDir& Runtime() { return runtime_; }
  QProcess& Process() { return process_; }

 private:
  QTemporaryDir runtime_;
  QByteArray runtimeBefore_;
  QProcess process_;
};

// A frame as the line garbles it: its check byte is wrong.
std::string WithWrongCheckByte(std::string frame) {
  frame[frame.size() - 2] = static_cast<char>(frame[frame.size() - 2] ^ 0x5A);
  return frame;
}

constexpr int kLineColumn = static_cast<int>(pelmo::MonitorController::kLineColumn);

}  // namespace

// Runs one step of a scenario and ends the scenario when the step failed.
#define PELMO_STEP(step)                    \
  do {                                      \
    step;                                   \
    if (QTest::currentTestFailed()) return; \
  } while (false)

class PelmoGuiTest : public QObject {
  Q_OBJECT

 private:
  template <typename T>
  T* Control(const char* name) {
    T* widget = form_->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no control %s", name);
    return widget;
  }

  // Clicks a button and answers the modal box it opens, if any. With
  // whileOpen, the box stays open until whileOpen returns true (at most 20 s).
  std::optional<SeenBox> ClickAndCloseBox(QPushButton* button, const std::function<bool()>& whileOpen = {},
                                          const QString& screenshot = {}) {
    std::optional<SeenBox> seen;
    QElapsedTimer open;
    QTimer watcher;
    watcher.setInterval(20);
    connect(&watcher, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      if (!seen) {
        // A box that keeps its paths on one line holds them as rich text.
        const QString text = box->textFormat() == Qt::RichText
                                 ? QTextDocumentFragment::fromHtml(box->text()).toPlainText()
                                 : box->text();
        seen = SeenBox{box->windowTitle(), text,
                       box->icon(),        box->standardButtons(),
                       box->geometry(),    box->parentWidget() != nullptr};
        open.start();
        if (!screenshot.isEmpty()) SaveScreenshot(screenshot, box);
      }
      if (whileOpen && !whileOpen() && open.elapsed() < 20000) return;
      box->button(QMessageBox::Ok)->click();
    });
    watcher.start();
    if (button->isVisible()) {
      QTest::mouseClick(button, Qt::LeftButton);
    } else {
      button->click();  // the hidden group has no place on screen to click
    }
    watcher.stop();
    return seen;
  }

  void ClearEdits() {
    for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4"}) Control<QLineEdit>(name)->clear();
  }

  void SaveScreenshot(const QString& fileName, QWidget* window = nullptr) {
    QDir().mkpath(QStringLiteral(PELMO_ARTIFACT_DIR));
    const QString path = QStringLiteral(PELMO_ARTIFACT_DIR) + QLatin1Char('/') + fileName;
    QVERIFY2((window != nullptr ? window : form_)->grab().save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
  }

  // Right-clicks on (the log's text area, or a label of the window, which
  // has no menu of its own), notes the entries of the menu that opens, each
  // with its shortcut after a tab, and chooses the one captioned choose
  // (none: closes it).
  QStringList ChooseFromMenu(QWidget* on, const QString& choose) {
    QStringList entries;
    QTimer watcher;
    watcher.setInterval(20);
    connect(&watcher, &QTimer::timeout, this, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      QAction* chosen = nullptr;
      for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        entries << action->text() +
                       (action->shortcut().isEmpty() ? QString() : QLatin1Char('\t') + action->shortcut().toString());
        if (action->text() == choose) chosen = action;
      }
      menu->close();
      if (chosen != nullptr) chosen->trigger();
    });
    watcher.start();
    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, on->mapToGlobal(at));
    QApplication::sendEvent(on, &event);
    watcher.stop();
    return entries;
  }

  // Pelmo's monitor beside what the terminal tool's monitor prints for the
  // same trace records, so the two can be read against each other.
  void SaveMonitorsSideBySide(pelmo::MonitorWindow& monitor) {
    const QSize size = monitor.size();
    monitor.resize(980, 620);
    QApplication::processEvents();
    const QPixmap pelmoShot = monitor.grab();
    monitor.resize(size);

    QString terminal;
    const pelmo::MonitorModel& model = monitor.Controller().Model();
    for (std::size_t row = 0; row < model.RowCount(); ++row) {
      const pelmo::MonitorLine& line = model.Line(row);
      if (line.kind == pelmo::MonitorLineKind::kLinkEvent) continue;
      const bool write = line.kind == pelmo::MonitorLineKind::kWrite;
      const zavo::protocol::Direction direction =
          write ? zavo::protocol::Direction::kToDevices : zavo::protocol::Direction::kFromDevices;
      const zavo::cli::FrameLine frame{line.localTime, write ? (line.accepted ? "out" : "refused") : "in", line.bytes,
                                       zavo::protocol::Describe(line.bytes, direction, line.cause)};
      terminal += QString::fromStdString(zavo::cli::FrameText(frame, false)) + QLatin1Char('\n');
    }
    QPlainTextEdit text;
    text.setObjectName(QStringLiteral("zavo-monitor"));
    text.setLineWrapMode(QPlainTextEdit::NoWrap);
    text.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text.setStyleSheet(QStringLiteral("QPlainTextEdit { background: #101010; color: #d0d0d0; }"));
    text.setPlainText(QStringLiteral("$ zavo monitor COM4\n") + terminal);
    text.resize(1250, 620);
    const QPixmap terminalShot = text.grab();

    QPixmap both(pelmoShot.width() + terminalShot.width() + 8, std::max(pelmoShot.height(), terminalShot.height()));
    both.fill(Qt::gray);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, pelmoShot);
    painter.drawPixmap(pelmoShot.width() + 8, 0, terminalShot);
    painter.end();
    QDir().mkpath(QStringLiteral(PELMO_ARTIFACT_DIR));
    const QString path = QStringLiteral(PELMO_ARTIFACT_DIR) + QStringLiteral("/monitors-side-by-side.png");
    QVERIFY2(both.save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
  }

  // Every row of the monitor as "direction|meaning", oldest first.
  QStringList MonitorRows() {
    QStringList rows;
    auto* list = form_->Monitor()->findChild<QTableView*>(QStringLiteral("ListView1"));
    QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      rows << model->index(row, 1).data().toString() + QLatin1Char('|') + model->index(row, 3).data().toString();
    }
    return rows;
  }

  template <typename T>
  T* MonitorControl(const char* name) {
    T* widget = form_->Monitor()->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no monitor control %s", name);
    return widget;
  }

  // The port list's index-th port, opened with 打开串口 without a box.
  void OpenPort(int index) {
    Control<QComboBox>("ComboBox1")->setCurrentIndex(index);
    QVERIFY(!ClickAndCloseBox(Control<QPushButton>("Button1")).has_value());
  }

  // 关闭串口, without a box.
  void ClosePort() { QVERIFY(!ClickAndCloseBox(Control<QPushButton>("Button2")).has_value()); }

  // 1 / 5 / 123 in the send group, and 发送.
  void SendDisplay() {
    ClearEdits();
    Control<QLineEdit>("Edit1")->setText(QStringLiteral("1"));
    Control<QLineEdit>("Edit2")->setText(QStringLiteral("5"));
    Control<QLineEdit>("Edit3")->setText(QStringLiteral("123"));
    QVERIFY(!ClickAndCloseBox(Control<QPushButton>("Button3")).has_value());
  }

  // Writes each frame on line as the far end, the line then quiet for
  // pauseMs while the library answers.
  void PlayFrames(PtyLine& line, std::initializer_list<std::string> frames, int pauseMs) {
    for (const std::string& bytes : frames) {
      QVERIFY(line.Write(bytes));
      QTest::qWait(pauseMs);
      line.Drain();
    }
  }

  // The monitor opened from the window, emptied with 清空.
  pelmo::MonitorWindow* OpenClearedMonitor() {
    auto* monitor = static_cast<pelmo::MonitorWindow*>(form_->OpenMonitor());
    monitor->findChild<QPushButton*>(QStringLiteral("Button2"))->click();  // 清空
    return monitor;
  }

  void ToggleStatistics() { MonitorControl<QPushButton>("Button6")->click(); }

  // The host starts on line, its com3, and says so once it holds the port.
  void StartHost(TapHost& host, const PtyLine& line) {
    QVERIFY(host.Runtime().isValid());
    qputenv("XDG_RUNTIME_DIR", host.Runtime().path().toLocal8Bit());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZAVO_TAP"), QStringLiteral("1"));
    env.insert(QStringLiteral("ZAVO_COM3"), Utf8(line.SlavePath()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), host.Runtime().path());
    host.Process().setProcessEnvironment(env);
    host.Process().start(QStringLiteral(ZAVO_TAP_HOST), {QStringLiteral("3"), QStringLiteral("60")});
    QVERIFY(host.Process().waitForReadyRead(10000));
    QVERIFY(host.Process().readAllStandardOutput().contains("opened"));
  }

  // 附加到主机…, answered with port in the dialog that offers the hosts'
  // ports; answers the ports it offered.
  QStringList AttachTo(const QString& port) {
    QStringList offered;
    QTimer watcher;
    watcher.setInterval(20);
    connect(&watcher, &QTimer::timeout, this, [&] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      offered = dialog->comboBoxItems();
      dialog->setTextValue(port);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    watcher.start();
    MonitorControl<QPushButton>("Button5")->click();
    return offered;
  }

  // The offscreen platform draws no frame: the title, which says whose
  // line this is, goes in a bar above the window's picture.
  void SaveTitledScreenshot(QWidget* window, const QString& fileName) {
    const QPixmap picture = window->grab();
    const int bar = window->fontMetrics().height() + 12;
    QPixmap shot(picture.width(), picture.height() + bar);
    shot.fill(QColor(0xdd, 0xe3, 0xea));
    QPainter painter(&shot);
    painter.setFont(window->font());
    painter.drawText(QRect(8, 0, picture.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft, window->windowTitle());
    painter.drawPixmap(0, bar, picture);
    painter.end();
    QDir().mkpath(QStringLiteral(PELMO_ARTIFACT_DIR));
    const QString path = QStringLiteral(PELMO_ARTIFACT_DIR) + QLatin1Char('/') + fileName;
    QVERIFY2(shot.save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
  }

  // 保存… as a capture at path, read back by tshark with the dissector:
  // the fields of each frame, tab-separated, a row for each frame the
  // monitor shows. Left empty when tshark is not installed.
  void SaveCaptureAndRead(const QString& path, const QStringList& fields, std::optional<QStringList>& read) {
    QCOMPARE(form_->Monitor()->SaveTo(path.toStdString()), std::string());
    if (!QFile::exists(QStringLiteral("/usr/bin/tshark"))) {
      qInfo("tshark is not installed (scripts/setup-deps): the capture was not read back");
      return;
    }
    QStringList arguments{QStringLiteral("-X"), QStringLiteral("lua_script:" ZAVO_DISSECTOR),
                          QStringLiteral("-r"), path,
                          QStringLiteral("-T"), QStringLiteral("fields")};
    for (const QString& field : fields) arguments << QStringLiteral("-e") << field;
    QProcess tshark;
    tshark.start(QStringLiteral("/usr/bin/tshark"), arguments);
    QVERIFY(tshark.waitForFinished(60000));
    QCOMPARE(tshark.exitCode(), 0);
    const QStringList rows =
        QString::fromUtf8(tshark.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    qsizetype frames = 0;
    for (const QString& row : MonitorRows()) frames += row.startsWith(QStringLiteral("事件|")) ? 0 : 1;
    QCOMPARE(rows.size(), frames);
    read = rows;
  }

  // The line of each shown row whose meaning holds meaning.
  QStringList LinesOf(const QString& meaning) {
    QStringList found;
    QAbstractItemModel* model = MonitorControl<QTableView>("ListView1")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, 3).data().toString().contains(meaning)) {
        found << model->index(row, kLineColumn).data().toString();
      }
    }
    return found;
  }

  // Every shown row as "line|meaning", a row a line of text.
  QString RowsWithLines() {
    QStringList rows;
    QAbstractItemModel* model = MonitorControl<QTableView>("ListView1")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      rows << model->index(row, kLineColumn).data().toString() + QLatin1Char('|') +
                  model->index(row, 3).data().toString();
    }
    return rows.join(QLatin1Char('\n'));
  }

  // The statistics row whose address or device is first: its column-th
  // cell, or its colour.
  QString StatsCell(const QString& first, int column) {
    QAbstractItemModel* model = MonitorControl<QTableView>("ListView2")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, 0).data().toString() == first || model->index(row, 1).data().toString() == first) {
        return model->index(row, column).data().toString();
      }
    }
    return QStringLiteral("(none)");
  }
  QColor StatsBackground(const QString& address) {
    QAbstractItemModel* model = MonitorControl<QTableView>("ListView2")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, 0).data().toString() == address) {
        return model->index(row, 0).data(Qt::BackgroundRole).value<QBrush>().color();
      }
    }
    return QColor();
  }

  // One line on the monitor: no line column, no line filter.
  void ExpectOneLineShown() {
    QVERIFY(MonitorControl<QTableView>("ListView1")->isColumnHidden(kLineColumn));
    QVERIFY(!MonitorControl<QComboBox>("ComboBox1")->isVisible());
  }

  // The port of the test before goes first, so its events are over; then
  // F2 opens the monitor, which 清空 empties.
  void OpenMonitorWithF2() {
    PELMO_STEP(ClosePort());
    QTest::qWait(400);
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_));
    QTest::keyClick(form_, Qt::Key_F2);
    QVERIFY(form_->Monitor() != nullptr);
    QTRY_VERIFY(form_->Monitor()->isVisible());
    QCOMPARE(form_->Monitor()->windowTitle(), Utf8(pelmo::kMonitorCaption));
    form_->Monitor()->findChild<QPushButton*>(QStringLiteral("Button2"))->click();  // 清空
    QVERIFY(MonitorRows().isEmpty());
  }

  // Keypad 1's recall after the Display: the port's opening, the Display
  // written four times, the recall and the library's answer; answers the rows.
  void ExpectDisplayAndRecall(PtyLine& line, QStringList& rows) {
    QVERIFY(line.Write(zavo::sim::RecallFrame(1)));
    const QString display = QStringLiteral("发|呼叫器1 显示: 等待05 号码0123 (地址101); 主机命令; 校验正确");
    const QString recall = QStringLiteral("收|呼叫器1 重呼 (地址101); 上报呼叫器1 类型13; 校验正确");
    QTRY_VERIFY_WITH_TIMEOUT(MonitorRows().contains(recall) && MonitorRows().size() >= 7, 10000);
    rows = MonitorRows();
    QCOMPARE(rows.mid(0, 5), (QStringList{QStringLiteral("事件|com4 已打开"), display, display, display, display}));
    QCOMPARE(rows.at(5), recall);
    // The library's answer to the keypad, and why it wrote it.
    QCOMPARE(rows.at(6), QStringLiteral("发|呼叫器1 应答 (地址101); 回应其报文; 校验正确"));
    auto* list = form_->Monitor()->findChild<QTableView*>(QStringLiteral("ListView1"));
    QCOMPARE(list->model()->index(1, 2).data().toString(),
             QStringLiteral("FF 68 08 08 68 65 02 00 05 00 01 02 03 72 16"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"))
                .match(list->model()->index(1, 0).data().toString())
                .hasMatch());
  }

  // The filter by device address keeps keypad 1's frames and the events.
  void CheckAddressFilter(const QStringList& rows) {
    auto* filter = form_->Monitor()->findChild<QLineEdit*>(QStringLiteral("Edit1"));
    filter->setText(QStringLiteral("102"));
    QCOMPARE(MonitorRows(), QStringList{QStringLiteral("事件|com4 已打开")});
    filter->setText(QStringLiteral("101"));
    QCOMPARE(MonitorRows(), rows);
    filter->clear();
  }

  // 保存… as text and as CSV: a line for each row, read back.
  void SaveAsTextAndCsv(qsizetype rowCount) {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto* monitor = form_->Monitor();
    QCOMPARE(monitor->SaveTo(dir.filePath(QStringLiteral("line.txt")).toStdString()), std::string());
    QCOMPARE(monitor->SaveTo(dir.filePath(QStringLiteral("line.csv")).toStdString()), std::string());
    QFile text(dir.filePath(QStringLiteral("line.txt")));
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QStringList saved = QString::fromUtf8(text.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(saved.size(), rowCount);
    QVERIFY(saved.at(1).endsWith(QStringLiteral("\t发\tFF 68 08 08 68 65 02 00 05 00 01 02 03 72 16\t") +
                                 QStringLiteral("呼叫器1 显示: 等待05 号码0123 (地址101); 主机命令; 校验正确")));
    QVERIFY(saved.at(5).contains(QStringLiteral("\t收\tFF 68 02 02 68 65 01 66 16\t呼叫器1 重呼")));
    QFile csv(dir.filePath(QStringLiteral("line.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString csvText = QString::fromUtf8(csv.readAll());
    QVERIFY(csvText.startsWith(QStringLiteral("时间,方向,字节,含义\r\n")));  // after the byte-order mark
    QVERIFY(csvText.contains(
        QStringLiteral(",收,FF 68 02 02 68 65 01 66 16,呼叫器1 重呼 (地址101); 上报呼叫器1 类型13; 校验正确\r\n")));
  }

  // Paused, the monitor takes no frames; the log still does.
  void CheckPauseKeepsTheLog(PtyLine& line) {
    auto* pause = form_->Monitor()->findChild<QPushButton*>(QStringLiteral("Button1"));
    pause->click();
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    const qsizetype before = MonitorRows().size();
    QVERIFY(line.Write(zavo::sim::CallFrame(2)));  // keypad 1 is inside its 3.5 s again
    auto* memo = Control<QPlainTextEdit>("Memo1");
    QTRY_VERIFY_WITH_TIMEOUT(memo->toPlainText().endsWith(QStringLiteral("地址:2呼叫0号")), 10000);
    QCOMPARE(MonitorRows().size(), before);
    pause->click();
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
  }

  // Evaluator 3's answer and keypad 3's first call: the library writes the
  // same acknowledgement to address 3 for each, and says why.
  void ExpectAcknowledgementsToAddress3(PtyLine& line) {
    QVERIFY(line.Write(zavo::sim::EvaluatorReplyFrame(3, 0x0B)));
    QTRY_VERIFY_WITH_TIMEOUT(MonitorRows().contains(QStringLiteral("发|评价器3 应答 (地址3); 回应其报文; 校验正确")),
                             10000);
    QTest::qWait(300);
    QVERIFY(line.Write(zavo::sim::CallFrame(3)));
    QTRY_VERIFY_WITH_TIMEOUT(Control<QPlainTextEdit>("Memo1")->toPlainText().endsWith(QStringLiteral("地址:3呼叫0号")),
                             10000);
    QVERIFY(MonitorRows().contains(
        QStringLiteral("发|新呼叫器3 应答 (地址3); 呼叫器3(地址103)首次呼叫, 以呼叫器号寻址; 校验正确")));
  }

  // Attached to the host of com3: its title and button say so.
  void ExpectAttachedToTheHost(const PtyLine& line) {
    auto* monitor = form_->Monitor();
    const QString title =
        QStringLiteral("报文监视 - 主机的com3（") + Utf8(line.SlavePath()) + QStringLiteral("），只读");
    QTRY_COMPARE_WITH_TIMEOUT(monitor->windowTitle(), title, 5000);
    QCOMPARE(MonitorControl<QPushButton>("Button5")->text(), QStringLiteral("分离"));
  }

  // The host's rows: keypad 1's recall, answered, and its repeat that the
  // host's library refused within 3.5 s; then the host's own display.
  void ExpectTheHostsRows() {
    const QString recall = QStringLiteral("收|呼叫器1 重呼 (地址101); 上报呼叫器1 类型13; 校验正确");
    const QString ack = QStringLiteral("发|呼叫器1 应答 (地址101); 回应其报文; 校验正确");
    // The row of the refused repeat says so.
    const QString refused = QStringLiteral("收|呼叫器1 重呼 (地址101); 3.5秒内的重复, 已拒绝, 不上报; 校验正确");
    QTRY_VERIFY_WITH_TIMEOUT(
        MonitorRows().count(recall) == 1 && MonitorRows().count(refused) == 1 && MonitorRows().count(ack) >= 2, 10000);
    QVERIFY(MonitorRows().first().startsWith(QStringLiteral("事件|已附加到主机的com3")));
    // The host's own answer to the call it reported: a display for keypad 1.
    QTRY_VERIFY_WITH_TIMEOUT(MonitorRows().filter(QStringLiteral("发|呼叫器1 显示: 等待05")).size() >= 1, 10000);
  }

  // 统计: the table beside the frames; keypad 2 and the noise stand out.
  void CheckTheHostsStatistics() {
    auto* monitor = form_->Monitor();
    ToggleStatistics();
    auto* stats = MonitorControl<QTableView>("ListView2");
    QVERIFY(stats->isVisible());
    // As designed where the screen is wide enough, never wider than it.
    const QRect screen = monitor->screen()->availableGeometry();
    const int frame = monitor->frameGeometry().width() - monitor->width();
    QCOMPARE(monitor->width(), std::min(pelmo::kMonitorClientWidthWithStats, screen.width() - frame));
    QVERIFY(monitor->frameGeometry().right() <= screen.right());
    auto* legend = MonitorControl<QLabel>("Label2");
    QVERIFY(legend->isVisible());
    QCOMPARE(legend->text(), Utf8(pelmo::kStatsLegend));
    QCOMPARE(legend->geometry().top(), stats->geometry().bottom() + 1 + 4);
    QTRY_COMPARE_WITH_TIMEOUT(StatsCell(QStringLiteral("101"), 4), QStringLiteral("2"), 5000);  // recalls
    QCOMPARE(StatsCell(QStringLiteral("102"), 7), QStringLiteral("1"));                         // wrong check bytes
    QCOMPARE(StatsCell(Utf8(pelmo::kNoiseRow), 2), QStringLiteral("1"));
    QCOMPARE(StatsBackground(QStringLiteral("102")), QColor(255, 205, 205));
    // Keypad 1's second recall came within 3.5 s: refused, which asks for a look.
    QCOMPARE(StatsCell(QStringLiteral("101"), 6), QStringLiteral("1"));
    QCOMPARE(StatsBackground(QStringLiteral("101")), QColor(255, 240, 180));
  }

  // 打开串口 on the host's port leaves it alone.
  void CheckOpenLeavesTheHostsPort() {
    Control<QComboBox>("ComboBox1")->setCurrentIndex(2);  // "com3"
    const std::optional<SeenBox> box = ClickAndCloseBox(Control<QPushButton>("Button1"));
    QVERIFY(box.has_value());
    QCOMPARE(box->text, Utf8(pelmo::FillIn(pelmo::kPortHeldByHost, "com3")));
    QVERIFY(library_.GetComState() != ZAVO_STATE_OPEN);
  }

  // Each line's rows name it: keypad 2's recall on Pelmo's own com1,
  // keypad 1's on the host's com3, evaluator 3's on both.
  void ExpectRowsOnTheirLines() {
    QTRY_VERIFY2_WITH_TIMEOUT(LinesOf(QStringLiteral("呼叫器2 重呼")).contains(QStringLiteral("本机 com1")) &&
                                  LinesOf(QStringLiteral("呼叫器1 重呼")).contains(QStringLiteral("主机 com3")) &&
                                  LinesOf(QStringLiteral("评价器3 按键0B")).size() == 2,
                              qPrintable(RowsWithLines()), 10000);
    QCOMPARE(LinesOf(QStringLiteral("评价器3 按键0B")),
             (QStringList{QStringLiteral("本机 com1"), QStringLiteral("主机 com3")}));
  }

  // The line column stands first; the filter row above the list.
  void CheckLineColumnAndFilterRow() {
    auto* list = MonitorControl<QTableView>("ListView1");
    auto* lines = MonitorControl<QComboBox>("ComboBox1");
    QTRY_VERIFY_WITH_TIMEOUT(!list->isColumnHidden(kLineColumn), 5000);
    QCOMPARE(list->horizontalHeader()->visualIndex(kLineColumn), 0);
    QCOMPARE(list->model()->headerData(kLineColumn, Qt::Horizontal).toString(), QStringLiteral("线路"));
    QVERIFY(lines->isVisible());
    QCOMPARE(list->geometry().top(), lines->geometry().top() + pelmo::kMonitorLineRowHeight);
    QStringList choices;
    for (int i = 0; i < lines->count(); ++i) choices << lines->itemText(i);
    QCOMPARE(choices,
             (QStringList{QStringLiteral("全部线路"), QStringLiteral("本机 com1"), QStringLiteral("主机 com3")}));
  }

  // 统计: a table per line, evaluator 3 in each with its own count.
  void CheckStatisticsPerLine() {
    ToggleStatistics();
    auto* stats = MonitorControl<QTableView>("ListView2");
    const auto statsNames = [&] {
      QStringList names;
      for (int row = 0; row < stats->model()->rowCount(); ++row)
        names << stats->model()->index(row, 1).data().toString();
      return names;
    };
    QTRY_VERIFY_WITH_TIMEOUT(statsNames().count(QStringLiteral("评价器3")) == 2, 5000);
    const QStringList names = statsNames();
    QVERIFY(names.indexOf(QStringLiteral("本机 com1")) < names.indexOf(QStringLiteral("主机 com3")));
    QCOMPARE(names.count(QStringLiteral("评价器3")), 2);
  }

  // The filter: the host's line only, then every line again.
  void CheckLineFilter() {
    auto* lines = MonitorControl<QComboBox>("ComboBox1");
    lines->setCurrentIndex(2);
    emit lines->activated(2);
    QVERIFY(!LinesOf(QString()).isEmpty());
    QCOMPARE(LinesOf(QString()).filter(QStringLiteral("本机")), QStringList());
    lines->setCurrentIndex(0);
    emit lines->activated(0);
    QVERIFY(!LinesOf(QString()).filter(QStringLiteral("本机")).isEmpty());
  }

  // The capture: an interface per line, each packet on its own.
  void CheckCaptureHasAnInterfacePerLine(const PtyLine& own, const PtyLine& hosts) {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::optional<QStringList> fields;
    PELMO_STEP(SaveCaptureAndRead(dir.filePath(QStringLiteral("two.pcapng")),
                                  {QStringLiteral("frame.interface_name"),
                                   QStringLiteral("frame.interface_description"), QStringLiteral("zavo.kind")},
                                  fields));
    if (!fields) return;
    const QString com1 = QStringLiteral("COM1\t") + Utf8(own.SlavePath()) + QLatin1Char('\t');
    const QString com3 = QStringLiteral("COM3\t") + Utf8(hosts.SlavePath()) + QLatin1Char('\t');
    QVERIFY2(fields->contains(com1 + QStringLiteral("key")), qPrintable(fields->join(QLatin1Char('|'))));
    QVERIFY2(fields->contains(com3 + QStringLiteral("recall")), qPrintable(fields->join(QLatin1Char('|'))));
    QCOMPARE(fields->filter(com1).size() + fields->filter(com3).size(), fields->size());
  }

  QTemporaryDir config_;
  pelmo::ZavoLibrary library_;
  pelmo::Form1* form_ = nullptr;

 private slots:
  void initTestCase() {
    // The user's port map of this test only: the machine's user may have one.
    QVERIFY(config_.isValid());
    QVERIFY(setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1) == 0);
    form_ = new pelmo::Form1(library_, "Pelmo");
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_));
    QVERIFY(form_->LibraryWindow() > 0);
  }

  void cleanupTestCase() {
    delete form_;
    form_ = nullptr;
  }

  void startsAsDesigned() {
    QCOMPARE(form_->windowTitle(), Utf8(pelmo::kFormCaption));
    QCOMPARE(form_->size(), QSize(pelmo::kFormClientWidth, pelmo::kFormClientHeight));
    QCOMPARE(QFontInfo(form_->font()).pixelSize(), pelmo::kFormFontPixels);

    for (const ControlDesign& design : kFormControls) {
      const QString name = Utf8(design.name);
      auto* widget = form_->findChild<QWidget*>(name);
      QVERIFY2(widget != nullptr, qPrintable(name));
      QCOMPARE(widget->geometry(), QRect(design.left, design.top, design.width, design.height));
      QCOMPARE(widget->isVisibleTo(form_), design.shown);
      // Hidden controls also lie below the window's client area.
      if (!design.shown) QVERIFY2(design.top >= form_->height(), qPrintable(name));
      if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), Utf8(design.caption));
      if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), Utf8(design.caption));
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) QVERIFY(edit->text().isEmpty());
    }

    auto* ports = Control<QComboBox>("ComboBox1");
    QCOMPARE(ports->count(), pelmo::kPortCount);
    QCOMPARE(ports->itemText(0), QStringLiteral("com1"));
    QCOMPARE(ports->itemText(17), QStringLiteral("com18"));
    QCOMPARE(ports->currentIndex(), -1);
    QVERIFY(!ports->isEditable());
    QVERIFY(Control<QPlainTextEdit>("Memo1")->toPlainText().isEmpty());

    // Tab order: walk the focus chain from Button1 and keep the designed controls.
    QStringList expected(14);
    for (const ControlDesign& design : kFormControls) {
      if (design.tabOrder >= 0) expected[design.tabOrder] = Utf8(design.name);
    }
    QStringList chain;
    QWidget* w = Control<QPushButton>("Button1");
    for (int steps = 0; steps < 200 && chain.size() < expected.size(); ++steps, w = w->nextInFocusChain()) {
      if (expected.contains(w->objectName()) && !chain.contains(w->objectName())) chain << w->objectName();
    }
    QCOMPARE(chain, expected);

    // Tab leaves the log for the next shown control instead of typing into it.
    auto* memo = Control<QPlainTextEdit>("Memo1");
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Tab);
    QVERIFY(memo->toPlainText().isEmpty());
    QVERIFY(!memo->hasFocus());

    SaveScreenshot(QStringLiteral("pelmo-start.png"));
  }

  void openWithoutPortShowsTheBox() {
    const std::optional<SeenBox> box = ClickAndCloseBox(Control<QPushButton>("Button1"));
    QVERIFY(box.has_value());
    QCOMPARE(box->text, Utf8(pelmo::kNoPortText));
    QCOMPARE(box->title, QStringLiteral("Pelmo"));
    QCOMPARE(box->icon, QMessageBox::NoIcon);
    QCOMPARE(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box->hasParent);
    const QPoint screenCentre = form_->screen()->availableGeometry().center();
    QVERIFY2((box->geometry.center() - screenCentre).manhattanLength() <= 8, "box not centred on the screen");
  }

  void badEditShowsTheErrorBoxAndKeepsTheText() {
    ClearEdits();
    Control<QLineEdit>("Edit4")->setText(QStringLiteral("12 "));
    const std::optional<SeenBox> box = ClickAndCloseBox(Control<QPushButton>("Button5"));
    QVERIFY(box.has_value());
    QCOMPARE(box->text, QStringLiteral("'12 ' is not a valid integer value."));
    QCOMPARE(box->title, QStringLiteral("Pelmo"));
    QCOMPARE(box->icon, QMessageBox::Critical);
    QCOMPARE(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(Control<QLineEdit>("Edit4")->text(), QStringLiteral("12 "));
  }

  void decodeButtonFillsTheSendGroup() {
    ClearEdits();
    QVERIFY(!ClickAndCloseBox(Control<QPushButton>("Button4")).has_value());
    QCOMPARE(Control<QLineEdit>("Edit1")->text(), QStringLiteral("2"));
    QCOMPARE(Control<QLineEdit>("Edit2")->text(), QStringLiteral("0"));
    QCOMPARE(Control<QLineEdit>("Edit3")->text(), QStringLiteral("3"));
  }

  void sendsTheDisplayAndLogsTheRecall() {
    PtyLine line;
    QVERIFY(line.ok());
    QVERIFY(setenv("ZAVO_COM3", line.SlavePath().c_str(), 1) == 0);

    PELMO_STEP(OpenPort(2));  // "com3"

    ClearEdits();
    QTest::keyClicks(Control<QLineEdit>("Edit1"), QStringLiteral("1"));
    QTest::keyClicks(Control<QLineEdit>("Edit2"), QStringLiteral("5"));
    QTest::keyClicks(Control<QLineEdit>("Edit3"), QStringLiteral("123"));
    QVERIFY(!ClickAndCloseBox(Control<QPushButton>("Button3")).has_value());

    // The Display frame, written four times.
    const QByteArray display =
        Bytes({0xFF, 0x68, 0x08, 0x08, 0x68, 0x65, 0x02, 0x00, 0x05, 0x00, 0x01, 0x02, 0x03, 0x72, 0x16});
    QTRY_VERIFY_WITH_TIMEOUT((line.Drain(), line.Received().count(display) >= 4), 10000);
    QCOMPARE(line.Received().count(display), 4);
    QVERIFY(line.Received().startsWith(display));

    // The keypad at address 101 presses recall.
    QVERIFY(line.Write(zavo::sim::RecallFrame(1)));
    auto* memo = Control<QPlainTextEdit>("Memo1");
    QTRY_COMPARE_WITH_TIMEOUT(memo->toPlainText(), QStringLiteral("地址:1重呼0号"), 10000);

    // A call from keypad 102 that arrives while a modal box is open is still
    // handled and logged.
    Control<QComboBox>("ComboBox1")->setCurrentIndex(-1);
    bool written = false;
    const std::optional<SeenBox> box = ClickAndCloseBox(Control<QPushButton>("Button1"), [&] {
      if (!written) written = line.Write(zavo::sim::CallFrame(2));
      return memo->toPlainText().contains(QStringLiteral("地址:2呼叫0号"));
    });
    QVERIFY(box.has_value());
    QCOMPARE(memo->toPlainText(), QStringLiteral("地址:1重呼0号\n地址:2呼叫0号"));

    SaveScreenshot(QStringLiteral("pelmo.png"));
  }

  // F2 opens the monitor; it shows the frames of a Display and of a recall
  // as the line carried them, with the port's events, and saves them.
  void monitorShowsTheLineAndSavesIt() {
    PtyLine line;
    QVERIFY(line.ok());
    QVERIFY(setenv("ZAVO_COM4", line.SlavePath().c_str(), 1) == 0);
    QVERIFY(
        form_->PortTooltip().contains(QStringLiteral("com4: ") + Utf8(line.SlavePath()) + QStringLiteral(" (存在)")));
    PELMO_STEP(OpenMonitorWithF2());
    PELMO_STEP(OpenPort(3));  // "com4"
    QCOMPARE(Control<QLabel>("Label7")->text(),
             QStringLiteral("com4 已打开：") + Utf8(line.SlavePath()) + QStringLiteral("（环境变量 ZAVO_COM4）"));
    PELMO_STEP(SendDisplay());
    QStringList rows;
    PELMO_STEP(ExpectDisplayAndRecall(line, rows));
    PELMO_STEP(CheckAddressFilter(rows));
    PELMO_STEP(SaveAsTextAndCsv(rows.size()));
    PELMO_STEP(CheckPauseKeepsTheLog(line));
    SaveScreenshot(QStringLiteral("pelmo-monitor.png"), form_->Monitor());
    PELMO_STEP(ExpectAcknowledgementsToAddress3(line));
    SaveMonitorsSideBySide(*form_->Monitor());
    PELMO_STEP(ClosePort());
    QCOMPARE(Control<QLabel>("Label7")->text(), QStringLiteral("com4 已关闭"));
    QCOMPARE(MonitorRows().last(), QStringLiteral("事件|com4 已关闭"));
  }

  // The log's menu in Chinese; 保存日志… writes the log, 清空 empties it.
  // 保存… opens Qt's own save dialog in Chinese, proposing a name with the
  // date, and next time the type saved last.
  void saveDialogProposesDateAndLastType() {
    QVERIFY(form_->Monitor() != nullptr);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto* save = form_->Monitor()->findChild<QPushButton*>(QStringLiteral("Button4"));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    QStringList proposed;
    QStringList labels;
    int round = 0;
    QTimer watcher;
    watcher.setInterval(50);
    connect(&watcher, &QTimer::timeout, this, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      proposed << (name != nullptr ? name->text() : QString());
      if (round == 0) {
        for (auto* label : dialog->findChildren<QLabel*>()) labels << label->text();
        for (auto* button : dialog->findChildren<QPushButton*>()) labels << button->text();
        SaveScreenshot(QStringLiteral("pelmo-save-dialog.png"), dialog);
        dialog->selectNameFilter(Utf8(pelmo::kSavePcapngFilter));
        name->setText(dir.path() + QStringLiteral("/line"));
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
      } else {
        dialog->reject();
      }
      ++round;
    });
    watcher.start();
    save->click();
    QTRY_COMPARE_WITH_TIMEOUT(round, 1, 5000);
    QVERIFY(QFile::exists(dir.path() + QStringLiteral("/line.pcapng")));
    save->click();
    watcher.stop();
    QCOMPARE(round, 2);
    QCOMPARE(proposed.at(0), QStringLiteral("报文-") + today + proposed.at(0).mid(11, 5) + QStringLiteral(".txt"));
    QVERIFY2(proposed.at(1).endsWith(QStringLiteral(".pcapng")), qPrintable(proposed.at(1)));
    // Qt's own words in Chinese: the buttons and the labels of the dialog.
    QVERIFY2(labels.contains(QStringLiteral("保存(&S)")) || labels.contains(QStringLiteral("保存")),
             qPrintable(labels.join(QLatin1Char('|'))));
    QVERIFY2(labels.contains(QStringLiteral("取消")), qPrintable(labels.join(QLatin1Char('|'))));
  }

  void logMenuSavesAndClearsTheLog() {
    auto* memo = Control<QPlainTextEdit>("Memo1");
    QStringList expected;
    for (const pelmo::MenuItemDesign& item : pelmo::kLogMenu) {
      expected << Utf8(item.caption) + (item.shortcut.empty() ? QString() : QLatin1Char('\t') + Utf8(item.shortcut));
    }
    QCOMPARE(ChooseFromMenu(memo->viewport(), QString()), expected);

    QVERIFY(!memo->toPlainText().isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("日志.txt"));
    QCOMPARE(form_->SaveLogTo(path.toStdString()), std::string());
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));  // Windows editors then read it as UTF-8
    QCOMPARE(QString::fromUtf8(bytes.mid(3)),
             memo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")) + QStringLiteral("\r\n"));

    ChooseFromMenu(memo->viewport(), QStringLiteral("报文监视"));
    QVERIFY(form_->Monitor()->isVisible());
    ChooseFromMenu(memo->viewport(), QStringLiteral("清空"));
    QVERIFY(memo->toPlainText().isEmpty());
  }

  // The window's menu: 评价器 grows the window to show the designed
  // evaluator group, whose buttons put their prompts on the line; chosen
  // again, the window is as designed.
  void windowMenuShowsTheEvaluatorGroup() {
    PtyLine line;
    QVERIFY(line.ok());
    QVERIFY(setenv("ZAVO_COM5", line.SlavePath().c_str(), 1) == 0);
    PELMO_STEP(OpenPort(4));  // "com5"

    auto* label = Control<QLabel>("Label2");
    QCOMPARE(ChooseFromMenu(label, QString()),
             (QStringList{QStringLiteral("评价器"), QStringLiteral("报文监视\tF2"), QStringLiteral("端口设置…")}));
    ChooseFromMenu(label, QStringLiteral("评价器"));
    QCOMPARE(form_->size(), QSize(pelmo::kFormClientWidth, pelmo::kFormClientHeightWithEvaluator));
    for (const std::string_view name : pelmo::kEvaluatorGroup) {
      auto* control = form_->findChild<QWidget*>(Utf8(name));
      QVERIFY2(control->isVisible(), name.data());
      QVERIFY(form_->rect().contains(control->geometry()));
    }
    QVERIFY2(!Control<QPushButton>("Button4")->isVisible(), "the decoder's test button stays hidden");

    // Each prompt's frame arrives; the rating prompt goes last, as it holds
    // the others off for six seconds.
    const struct {
      const char* button;
      const char* evaluator;
      std::string frame;
    } prompts[] = {
        {"Button6", "2", zavo::golden::FromPairs(zavo::golden::kWelcome2)},
        {"Button7", "1", zavo::golden::FromPairs(zavo::golden::kLine1)},
        {"Button5", "2", zavo::golden::FromPairs(zavo::golden::kEvaluate2)},
    };
    for (const auto& prompt : prompts) {
      auto* edit = Control<QLineEdit>("Edit4");
      edit->clear();
      QTest::keyClicks(edit, QString::fromLatin1(prompt.evaluator));
      QVERIFY(!ClickAndCloseBox(Control<QPushButton>(prompt.button)).has_value());
      const QByteArray frame(prompt.frame.data(), static_cast<qsizetype>(prompt.frame.size()));
      QTRY_VERIFY2_WITH_TIMEOUT((line.Drain(), line.Received().contains(frame)), prompt.button, 10000);
    }
    QCOMPARE(Control<QLabel>("Label7")->text(), QStringLiteral("“请评价”已发送至评价器2"));
    // Within the evaluation's six seconds the library refuses the welcome:
    // the status line says so.
    QVERIFY(!ClickAndCloseBox(Control<QPushButton>("Button6")).has_value());
    QCOMPARE(Control<QLabel>("Label7")->text(),
             QStringLiteral("“欢迎光临”未发送：评价中（请评价后 6 秒内）或串口拒绝"));
    SaveScreenshot(QStringLiteral("pelmo-evaluator.png"));

    // The window's menu knows the group is shown; chosen again, it goes.
    ChooseFromMenu(label, QStringLiteral("评价器"));
    QCOMPARE(form_->size(), QSize(pelmo::kFormClientWidth, pelmo::kFormClientHeight));
    QVERIFY(!Control<QPushButton>("Button5")->isVisible());
    ChooseFromMenu(label, QStringLiteral("报文监视"));
    QVERIFY(form_->Monitor()->isVisible());
  }

  // With com5 open, a switch to a com2 that is not there closes com5: the
  // status and the monitor say so, and the box says why in Chinese.
  void failedSwitchSaysTheOldPortIsClosed() {
    QVERIFY(setenv("ZAVO_COM2", "/nonexistent/ttyUSB9", 1) == 0);
    Control<QComboBox>("ComboBox1")->setCurrentIndex(1);  // "com2"
    const std::optional<SeenBox> box =
        ClickAndCloseBox(Control<QPushButton>("Button1"), {}, QStringLiteral("pelmo-open-failure.png"));
    QVERIFY(box.has_value());
    QCOMPARE(box->text,
             QStringLiteral("Error opening serial port.\n原因：com2 (/nonexistent/ttyUSB9) 不存在。\n"
                            "处理：请插好适配器，并在“端口设置…”中为 com2 选择适配器的设备（如 /dev/ttyUSB0）。"));
    QCOMPARE(box->icon, QMessageBox::Critical);
    QCOMPARE(Control<QLabel>("Label7")->text(), QStringLiteral("com2 打开失败，com5 已关闭"));
    const QStringList rows = MonitorRows();
    QCOMPARE(rows.at(rows.size() - 2), QStringLiteral("事件|com5 已关闭"));
    QVERIFY2(rows.last().startsWith(
                 QStringLiteral("事件|com2 打开失败: Error opening serial port (COM2 (/nonexistent/ttyUSB9)")),
             qPrintable(rows.last()));
    QCOMPARE(library_.GetComErrorCode(), ZAVO_ERROR_NOT_FOUND);
    unsetenv("ZAVO_COM2");
  }

  void failedOpenShowsTheLibrarysReason() {
    const QString logBefore = Control<QPlainTextEdit>("Memo1")->toPlainText();
    Control<QComboBox>("ComboBox1")->setCurrentIndex(10);  // "com11"
    const std::optional<SeenBox> box = ClickAndCloseBox(Control<QPushButton>("Button1"));
    QVERIFY(box.has_value());
    // The library's words, then why and what to do, in Chinese.
    QCOMPARE(box->text, QStringLiteral("Error opening serial port.\n原因：com11 超出范围，只能打开 com1 至 com10。\n"
                                       "处理：请选择 com1 至 com10 中的串口。"));
    QCOMPARE(box->title, QStringLiteral("Pelmo"));
    QCOMPARE(box->icon, QMessageBox::Critical);
    QCOMPARE(Control<QLabel>("Label7")->text(), QStringLiteral("com11 打开失败"));
    // The log keeps its lines.
    QCOMPARE(Control<QPlainTextEdit>("Memo1")->toPlainText(), logBefore);
    // Closing a port that the library has already given up is harmless.
    ClosePort();
  }

  // 端口设置… maps com8 to the keypads' line and saves it in the user's port
  // map; the tooltip and, after opening, the status name it and its source.
  void portSettingsMapsAPortToTheAdapter() {
    PtyLine line;
    QVERIFY(line.ok());
    unsetenv("ZAVO_COM8");
    Control<QComboBox>("ComboBox1")->setCurrentIndex(7);  // "com8"
    QString current;
    QStringList ports;
    bool done = false;
    QTimer watcher;
    watcher.setInterval(50);
    connect(&watcher, &QTimer::timeout, this, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || dialog->objectName() != QStringLiteral("PortSettings") || done) return;
      done = true;
      auto* portList = dialog->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
      for (int i = 0; i < portList->count(); ++i) ports << portList->itemText(i);
      QCOMPARE(portList->currentIndex(), 7);
      auto* devices = dialog->findChild<QComboBox*>(QStringLiteral("ComboBox2"));
      QVERIFY(devices->isEditable());
      devices->setEditText(Utf8(line.SlavePath()));
      dialog->findChild<QPushButton*>(QStringLiteral("Button1"))->click();  // 保存
      current = dialog->findChild<QLabel*>(QStringLiteral("Label3"))->text();
      SaveScreenshot(QStringLiteral("pelmo-port-settings.png"), dialog);
      dialog->findChild<QPushButton*>(QStringLiteral("Button3"))->click();  // 关闭
    });
    watcher.start();
    QTest::mouseClick(Control<QPushButton>("Button8"), Qt::LeftButton);
    watcher.stop();
    QVERIFY(done);
    QCOMPARE(ports.size(), 10);
    QCOMPARE(current, QStringLiteral("现在：") + Utf8(line.SlavePath()) + QStringLiteral("（用户文件）"));
    QFile map(config_.path() + QStringLiteral("/zavo/ports.conf"));
    QVERIFY(map.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(map.readAll()), QStringLiteral("COM8 = ") + Utf8(line.SlavePath()) + QLatin1Char('\n'));
    QVERIFY2(form_->PortTooltip().contains(QStringLiteral("com8: ") + Utf8(line.SlavePath()) +
                                           QStringLiteral(" (存在) — 用户文件")),
             qPrintable(form_->PortTooltip()));

    // The library reads the map at the open.
    QVERIFY(!ClickAndCloseBox(Control<QPushButton>("Button1")).has_value());
    QCOMPARE(Control<QLabel>("Label7")->text(),
             QStringLiteral("com8 已打开：") + Utf8(line.SlavePath()) + QStringLiteral("（用户文件）"));
    ClosePort();
  }

  // A port another program holds: the box names it by pid and its whole
  // program name, as the terminal tool does.
  void heldPortBoxNamesTheHolder() {
    PtyLine line;
    QVERIFY(line.ok());
    const int holder = ::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    const auto release = qScopeGuard([holder] { ::close(holder); });
    QVERIFY(::flock(holder, LOCK_EX | LOCK_NB) == 0);
    QVERIFY(setenv("ZAVO_COM6", line.SlavePath().c_str(), 1) == 0);
    Control<QComboBox>("ComboBox1")->setCurrentIndex(5);  // "com6"
    const std::optional<SeenBox> box =
        ClickAndCloseBox(Control<QPushButton>("Button1"), {}, QStringLiteral("pelmo-held-port.png"));
    QVERIFY(box.has_value());
    // The test's own executable, whose name the kernel's comm would cut.
    const QString program = QStringLiteral("pelmo_gui_test");
    QCOMPARE(box->text, QStringLiteral("Error opening serial port.\n原因：com6 (") + Utf8(line.SlavePath()) +
                            QStringLiteral(") 正被其他程序占用（pid ") + QString::number(::getpid()) +
                            QStringLiteral(", ") + program +
                            QStringLiteral("）。\n处理：请关闭该程序，再点“打开串口”。"));
    unsetenv("ZAVO_COM6");
  }

  // A queue host of its own process holds com3 with its tap on: the monitor
  // attaches, shows the host's line read only, counts each device, leaves
  // the port alone and saves a capture that tshark reads.
  void attachedMonitorWatchesARunningHost() {
    TapHost host;
    PtyLine line;
    QVERIFY(line.ok());
    PELMO_STEP(StartHost(host, line));
    auto* monitor = OpenClearedMonitor();
    auto* attach = MonitorControl<QPushButton>("Button5");
    QCOMPARE(attach->text(), QStringLiteral("附加到主机…"));
    QCOMPARE(AttachTo(QStringLiteral("com3")), QStringList{QStringLiteral("com3")});
    PELMO_STEP(ExpectAttachedToTheHost(line));

    // Keypad 1 recalls twice and is answered; keypad 2's call arrives with a
    // wrong check byte; a short burst of noise. The host answers, not Pelmo.
    PELMO_STEP(PlayFrames(line,
                          {zavo::sim::RecallFrame(1), WithWrongCheckByte(zavo::sim::CallFrame(2)),
                           std::string("\xFF\x68", 2), zavo::sim::RecallFrame(1)},
                          400));
    PELMO_STEP(ExpectTheHostsRows());
    PELMO_STEP(CheckTheHostsStatistics());
    PELMO_STEP(CheckOpenLeavesTheHostsPort());
    SaveTitledScreenshot(monitor, QStringLiteral("pelmo-attached-monitor.png"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::optional<QStringList> fields;
    PELMO_STEP(SaveCaptureAndRead(dir.filePath(QStringLiteral("line.pcapng")),
                                  {QStringLiteral("zavo.address"), QStringLiteral("zavo.kind")}, fields));
    if (fields) QVERIFY2(fields->contains(QStringLiteral("101\trecall")), qPrintable(fields->join(QLatin1Char('|'))));

    // 分离: the monitor is Pelmo's own again.
    attach->click();
    QCOMPARE(monitor->windowTitle(), Utf8(pelmo::kMonitorCaption));
    QCOMPARE(attach->text(), QStringLiteral("附加到主机…"));
    QCOMPARE(MonitorRows().last(), QStringLiteral("事件|已从主机的com3分离"));
    ToggleStatistics();
    QCOMPARE(monitor->width(), pelmo::kMonitorClientWidth);
  }

  // Pelmo's own com1 open, and the monitor attached to the host of com3:
  // each row says its line, the filter picks one, 统计 keeps a table per
  // line (evaluator 3 on each), and the capture has an interface per line.
  void attachedMonitorShowsTwoLinesApart() {
    TapHost host;
    PtyLine own;
    PtyLine hosts;
    QVERIFY(own.ok() && hosts.ok());
    QVERIFY(setenv("ZAVO_COM1", own.SlavePath().c_str(), 1) == 0);
    const auto forgetCom1 = qScopeGuard([] { unsetenv("ZAVO_COM1"); });
    PELMO_STEP(StartHost(host, hosts));
    PELMO_STEP(OpenPort(0));  // "com1"
    const auto closeOwn = qScopeGuard([&] { Control<QPushButton>("Button2")->click(); });
    auto* monitor = OpenClearedMonitor();
    QVERIFY(own.Write(zavo::sim::EvaluatorReplyFrame(3, 0x0B)));
    QTRY_VERIFY_WITH_TIMEOUT(!MonitorRows().filter(QStringLiteral("评价器3")).isEmpty(), 10000);
    PELMO_STEP(ExpectOneLineShown());

    AttachTo(QStringLiteral("com3"));
    QTRY_COMPARE_WITH_TIMEOUT(MonitorControl<QPushButton>("Button5")->text(), QStringLiteral("分离"), 5000);
    PELMO_STEP(PlayFrames(hosts, {zavo::sim::RecallFrame(1), zavo::sim::EvaluatorReplyFrame(3, 0x0B)}, 300));
    QVERIFY(own.Write(zavo::sim::RecallFrame(2)));
    PELMO_STEP(ExpectRowsOnTheirLines());
    PELMO_STEP(CheckLineColumnAndFilterRow());
    SaveScreenshot(QStringLiteral("pelmo-two-lines-frames.png"), monitor);
    PELMO_STEP(CheckStatisticsPerLine());
    SaveTitledScreenshot(monitor, QStringLiteral("pelmo-two-lines-monitor.png"));
    PELMO_STEP(CheckLineFilter());
    PELMO_STEP(CheckCaptureHasAnInterfacePerLine(own, hosts));

    MonitorControl<QPushButton>("Button5")->click();  // 分离
    ToggleStatistics();
    MonitorControl<QPushButton>("Button2")->click();  // 清空: one line again
    ExpectOneLineShown();
  }
};

QTEST_MAIN(PelmoGuiTest)
#include "pelmo_gui_test.moc"
