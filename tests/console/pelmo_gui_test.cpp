// The console window with the real library, driven through its widgets. The
// serial line is a pseudo-terminal that this test plays as a caller keypad.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "console_texts.h"
#include "form1.h"
#include "form_design.h"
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

}  // namespace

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
  std::optional<SeenBox> ClickAndCloseBox(QPushButton* button, const std::function<bool()>& whileOpen = {}) {
    std::optional<SeenBox> seen;
    QElapsedTimer open;
    QTimer watcher;
    watcher.setInterval(20);
    connect(&watcher, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      if (!seen) {
        seen = SeenBox{box->windowTitle(),     box->text(),     box->icon(),
                       box->standardButtons(), box->geometry(), box->parentWidget() != nullptr};
        open.start();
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

  void SaveScreenshot(const QString& fileName) {
    QDir().mkpath(QStringLiteral(PELMO_ARTIFACT_DIR));
    const QString path = QStringLiteral(PELMO_ARTIFACT_DIR) + QLatin1Char('/') + fileName;
    QVERIFY2(form_->grab().save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
  }

  pelmo::ZavoLibrary library_;
  pelmo::Form1* form_ = nullptr;

 private slots:
  void initTestCase() {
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
    QStringList expected(13);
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

    Control<QComboBox>("ComboBox1")->setCurrentIndex(2);  // "com3"
    QVERIFY(!ClickAndCloseBox(Control<QPushButton>("Button1")).has_value());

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

  void failedOpenShowsTheLibrarysReason() {
    Control<QComboBox>("ComboBox1")->setCurrentIndex(10);  // "com11"
    const std::optional<SeenBox> box = ClickAndCloseBox(Control<QPushButton>("Button1"));
    QVERIFY(box.has_value());
    QCOMPARE(box->text, QStringLiteral("Error opening serial port."));
    QCOMPARE(box->title, QStringLiteral("Pelmo"));
    QCOMPARE(box->icon, QMessageBox::Critical);
    // The log keeps its lines.
    QCOMPARE(Control<QPlainTextEdit>("Memo1")->toPlainText(), QStringLiteral("地址:1重呼0号\n地址:2呼叫0号"));
    // Closing a port that the library has already given up is harmless.
    QVERIFY(!ClickAndCloseBox(Control<QPushButton>("Button2")).has_value());
  }
};

QTEST_MAIN(PelmoGuiTest)
#include "pelmo_gui_test.moc"
