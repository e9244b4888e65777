/*
 * Puts the monitor controller on Qt widgets. Two read-only table models fetch cells from the
 * controller when a view asks, while the window builds its widgets from the design table, reports
 * clicks, edits and choices to the controller by control name, and carries out the MonitorView
 * calls that come back. The frame model observes the controller's MonitorModel: a Will call opens
 * a change, and Changed closes it with the matching Qt call. The statistics have no such
 * announcements and are reread whole. A timer drives the controller's Tick.
 */
#include "monitor_window.h"

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <utility>

#include "console_files.h"
#include "controls.h"
#include "form_design.h"
#include "monitor_texts.h"
#include "stamps.h"

namespace pelmo {
namespace {

// How often the window takes a host's records and redraws the statistics.
constexpr int kMonitorTickMs = 100;

}  // namespace

MonitorTableModel::MonitorTableModel(MonitorController& controller, QObject* parent)
    : QAbstractTableModel(parent), controller_(controller) {
  // From here on the model announces its row changes to this object, through the Will calls and
  // Changed.
  controller_.Model().SetObserver(this);
}

MonitorTableModel::~MonitorTableModel() {
  controller_.Model().SetObserver(nullptr);
}

int MonitorTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent asks for the children of a cell, and a flat table has none.
  return parent.isValid() ? 0 : static_cast<int>(controller_.RowCount());
}

int MonitorTableModel::columnCount(const QModelIndex& parent) const {
  // The designed columns and the line column, hidden while one line shows.
  return parent.isValid() ? 0 : static_cast<int>(MonitorController::kLineColumn + 1);
}

QVariant MonitorTableModel::data(const QModelIndex& index, int role) const {
  // Negative indexes are turned away before the casts below, which would make huge unsigned
  // numbers of them.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.column() < 0) return {};
  return Text(controller_.Cell(static_cast<std::size_t>(index.row()), static_cast<std::size_t>(index.column())));
}

QVariant MonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // kLineColumn is itself a valid section, the last one, so the test is "greater than" and not
  // "greater or equal".
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      static_cast<std::size_t>(section) > MonitorController::kLineColumn) {
    return {};
  }
  return Text(MonitorController::ColumnCaption(static_cast<std::size_t>(section)));
}

// Must come before the rows are added, with count at least 1. Qt wants the last row inclusive:
// first 10 and count 3 announce rows 10 to 12.
void MonitorTableModel::WillAppend(std::size_t first, std::size_t count) {
  beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
  pending_ = Pending::kInsert;
}

// Must come before the rows go, since Qt's views settle their selection and indexes on the old
// numbering. A count of 5 announces rows 0 to 4.
void MonitorTableModel::WillRemoveFromFront(std::size_t count) {
  beginRemoveRows({}, 0, static_cast<int>(count - 1));
  pending_ = Pending::kRemove;
}

void MonitorTableModel::WillReset() {
  beginResetModel();
  pending_ = Pending::kReset;
}

// Closes whichever change was announced last. It must come once the model holds its new rows,
// because the end calls make the views ask for row counts and cells at once.
void MonitorTableModel::Changed() {
  // The mark is cleared before the end call, so code run by Qt's signals finds no change pending,
  // and a Changed without an announcement does nothing.
  const Pending pending = std::exchange(pending_, Pending::kNone);
  switch (pending) {
    case Pending::kInsert:
      endInsertRows();
      break;
    case Pending::kRemove:
      endRemoveRows();
      break;
    case Pending::kReset:
      endResetModel();
      break;
    case Pending::kNone:
      break;
  }
}

StatsTableModel::StatsTableModel(MonitorController& controller, QObject* parent)
    : QAbstractTableModel(parent), controller_(controller) {}

int StatsTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(controller_.StatsRowCount());
}

int StatsTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(MonitorController::StatsColumnCount());
}

// Colour, font and text colour follow the mark of the whole row, so its cells look alike; only
// text and alignment depend on the column. An empty QVariant leaves the view's default in place.
QVariant StatsTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.column() < 0) return {};
  const auto row = static_cast<std::size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return Text(controller_.StatsCell(row, static_cast<std::size_t>(index.column())));
    case Qt::BackgroundRole:
      // Faults and warnings get a pale red and a pale yellow background, and a line's row a grey
      // blue one that sets it off from the others.
      switch (controller_.StatsRowMark(row)) {
        case StatsMark::kFault:
          return QBrush(QColor(255, 205, 205));
        case StatsMark::kWarning:
          return QBrush(QColor(255, 240, 180));
        case StatsMark::kLine:
          return QBrush(QColor(225, 230, 240));
        case StatsMark::kNone:
          break;
      }
      return {};
    case Qt::FontRole:
      if (controller_.StatsRowMark(row) == StatsMark::kLine) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case Qt::ForegroundRole:
      // Dark red text goes with the pale red background of a fault; a warning keeps the normal
      // text colour.
      if (controller_.StatsRowMark(row) == StatsMark::kFault) return QBrush(QColor(150, 0, 0));
      return {};
    case Qt::TextAlignmentRole:
      // The value replaces the view's alignment entirely, so the vertical centring has to be given
      // along with the side.
      return MonitorController::StatsColumnRightAligned(static_cast<std::size_t>(index.column()))
                 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                 : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant StatsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // StatsColumnCount is a count, not a last index, so a section equal to it is already out of
  // range.
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      static_cast<std::size_t>(section) >= MonitorController::StatsColumnCount()) {
    return {};
  }
  return Text(MonitorController::StatsColumnCaption(static_cast<std::size_t>(section)));
}

// The reset makes the view ask again for the number of rows as well as the cells. It also drops
// the selection in the statistics list.
void StatsTableModel::Refresh() {
  beginResetModel();
  endResetModel();
}

// The controller receives this window as its view before the widget pointers are set, so view
// calls that use them may only come after the lookups below.
MonitorWindow::MonitorWindow(MonitorModel& model, HostAttachment* host) : controller_(model, *this, host) {
  setObjectName(QStringLiteral("MonitorForm"));
  setWindowTitle(Text(kMonitorCaption));
  CreateControls(kMonitorControls, this);
  // The window is still hidden, so Qt holds the resize event back until it is shown. LayOut, which
  // that event calls, then finds both lists in place.
  resize(kMonitorClientWidth, kMonitorClientHeight);

  // The names looked up here and below must match the design table, as the pointers are used
  // without a null test.
  list_ = findChild<QTableView*>(QStringLiteral("ListView1"));
  table_ = new MonitorTableModel(controller_, this);
  // The model comes before the widths: the header has no sections to size until it knows the
  // model's columns.
  list_->setModel(table_);
  for (std::size_t i = 0; i <= MonitorController::kLineColumn; ++i) {
    list_->setColumnWidth(static_cast<int>(i), MonitorController::ColumnWidth(i));
  }
  // The line column stands first, and only while two lines show; the
  // meaning stays last.
  list_->horizontalHeader()->moveSection(static_cast<int>(MonitorController::kLineColumn), 0);
  // Moving the section changed only where it is drawn. Columns are still addressed by their number
  // in the model, here and in ShowLines.
  list_->setColumnHidden(static_cast<int>(MonitorController::kLineColumn), true);
  // The meaning, the longest column, takes what the window leaves.
  list_->horizontalHeader()->setStretchLastSection(true);
  // The signal comes out of endInsertRows in Changed, so the new rows can already be read when
  // RowsInserted runs.
  connect(table_, &QAbstractItemModel::rowsInserted, this, [this] { RowsInserted(); });

  statsList_ = findChild<QTableView*>(QStringLiteral("ListView2"));
  statsTable_ = new StatsTableModel(controller_, this);
  statsList_->setModel(statsTable_);
  for (std::size_t i = 0; i < MonitorController::StatsColumnCount(); ++i) {
    statsList_->setColumnWidth(static_cast<int>(i), MonitorController::StatsColumnWidth(i));
  }

  pause_ = findChild<QPushButton*>(QStringLiteral("Button1"));
  filter_ = findChild<QLineEdit*>(QStringLiteral("Edit1"));
  attach_ = findChild<QPushButton*>(QStringLiteral("Button5"));
  lines_ = findChild<QComboBox*>(QStringLiteral("ComboBox1"));
  // Every button and the address edit go to the controller by name.
  for (const ControlDesign& design : kMonitorControls) {
    // The name is a view with a length, not necessarily closed by a null, so the length is passed
    // on.
    const QString name = QString::fromLatin1(design.name.data(), static_cast<int>(design.name.size()));
    // Each connection captures its own copy of the name, which lives as long as the connection
    // does.
    const std::string control(design.name);
    // findChild gives null when the name belongs to a widget of another type, so the chain sorts
    // the controls by kind. A control of none of the three kinds gets no connection.
    if (auto* button = findChild<QPushButton*>(name)) {
      connect(button, &QPushButton::clicked, this, [this, control] { controller_.ControlEvent(control); });
    } else if (auto* edit = findChild<QLineEdit*>(name)) {
      // textChanged also fires when the program sets the text, so the controller would hear of
      // that as well.
      connect(edit, &QLineEdit::textChanged, this, [this, control] { controller_.ControlEvent(control); });
    } else if (auto* combo = findChild<QComboBox*>(name)) {
      // Only the technician's choice: the controller's own filling of the
      // list tells nothing back.
      connect(combo, &QComboBox::activated, this, [this, control] { controller_.ControlEvent(control); });
    }
  }
  // A host's records arrive and the statistics are redrawn on this beat,
  // also while the window is hidden.
  tick_ = new QTimer(this);
  tick_->setInterval(kMonitorTickMs);
  connect(tick_, &QTimer::timeout, this, [this] { controller_.Tick(); });
  // Ticks are delivered by the event loop, so the first one comes after the constructor has
  // finished.
  tick_->start();
}

MonitorWindow::~MonitorWindow() = default;

void MonitorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

// Places both lists and the legend for the current size. Which parts show is read from the
// controller and not from the widgets, so the controller must have switched its own state before
// it calls ShowStats or ShowLines.
void MonitorWindow::LayOut() {
  const MonitorLayout layout = LayOutMonitor(width(), height(), controller_.StatsShown(), controller_.LinesShown());
  list_->setGeometry(layout.frames.left, layout.frames.top, layout.frames.width, layout.frames.height);
  statsList_->setGeometry(layout.stats.left, layout.stats.top, layout.stats.width, layout.stats.height);
  // Only direct children are searched, so a label inside a dialog owned by this window cannot be
  // taken for the legend.
  if (auto* legend = findChild<QLabel*>(QStringLiteral("Label2"), Qt::FindDirectChildrenOnly)) {
    legend->setGeometry(layout.legend.left, layout.legend.top, layout.legend.width, layout.legend.height);
  }
}

void MonitorWindow::RowsInserted() {
  // Follow the newest line only while the technician is looking at the end.
  QScrollBar* bar = list_->verticalScrollBar();
  if (bar->value() >= bar->maximum() - list_->verticalHeader()->defaultSectionSize() * 2) list_->scrollToBottom();
}

void MonitorWindow::SetPauseCaption(std::string_view caption) {
  pause_->setText(Text(caption));
}

std::string MonitorWindow::FilterText() const {
  // toStdString gives UTF-8, whatever the system's own encoding is.
  return filter_->text().toStdString();
}

// Gives the numbers of the fully selected rows in the order the selection model holds them, which
// need not be from top to bottom.
std::vector<std::size_t> MonitorWindow::SelectedRows() const {
  std::vector<std::size_t> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    rows.push_back(static_cast<std::size_t>(index.row()));
  }
  return rows;
}

void MonitorWindow::CopyToClipboard(const std::string& text) {
  QApplication::clipboard()->setText(Text(text));
}

std::optional<MonitorSaveChoice> MonitorWindow::AskSavePath() {
  // Qt's own dialog, not the desktop's: it speaks the window's Chinese
  // (qtbase_zh_CN) whatever the desktop's language, in the system's font
  // rather than the form's small one. It proposes a name with the date and
  // the type saved last.
  const MonitorSaveChoice proposed = controller_.ProposedSave(zavo::words::LocalTimeNow());
  // The order must follow the numbering of MonitorSaveType, because the proposed type serves as
  // the index into this list further down.
  const QStringList filters{Text(kSaveTextFilter), Text(kSaveCsvFilter), Text(kSavePcapngFilter)};
  QFileDialog dialog(this, Text(kSaveMonitorTitle), QString(), filters.join(QStringLiteral(";;")));
  dialog.setObjectName(QStringLiteral("SaveDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The controller asks about replacing, once the extension is settled.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFont(QApplication::font());
  // Dates and sizes as a Chinese desktop shows them, in a window wide enough
  // to show them whole.
  dialog.setLocale(QLocale(QLocale::Chinese, QLocale::China));
  dialog.resize(760, 460);
  // This view exists only in Qt's own dialog and goes by a name internal to Qt. If it is not
  // found, the columns simply keep their default widths.
  if (auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    // The size, type and date columns as wide as what they show.
    files->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The call before this one sets every section, so the exception for column 0, the name, has to
    // follow it.
    files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  dialog.selectNameFilter(filters.at(static_cast<int>(proposed.type)));
  dialog.selectFile(Text(proposed.path));
  // Nothing has been written at this point, so cancelling just returns nothing to the controller.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString path = dialog.selectedFiles().first();
  const QString filter = dialog.selectedNameFilter();
  if (path.isEmpty()) return std::nullopt;
  // Text stands unless the chosen filter is exactly one of the other two.
  MonitorSaveType type = MonitorSaveType::kText;
  if (filter == Text(kSaveCsvFilter)) type = MonitorSaveType::kCsv;
  if (filter == Text(kSavePcapngFilter)) type = MonitorSaveType::kPcapng;
  // No extension is added here. The path goes back as the dialog gave it, with the type beside it
  // for the controller to settle the name.
  return MonitorSaveChoice{path.toStdString(), type};
}

bool MonitorWindow::ConfirmReplace(const std::string& path) {
  // No is the default button, so Enter leaves the existing file alone; only a Yes returns true.
  return QMessageBox::question(this, Text(kSaveMonitorTitle), Text(ReplaceQuestion(path)),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> MonitorWindow::AskCapturePath() {
  const QString path = QFileDialog::getOpenFileName(this, Text(kOpenCaptureTitle), QString(), Text(kOpenCaptureFilter));
  // An empty path is how Qt reports that the user cancelled.
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

void MonitorWindow::ShowError(std::string_view caption, const std::string& text) {
  QMessageBox::critical(this, Text(caption), Text(text));
}

void MonitorWindow::SetTitle(const std::string& title) {
  setWindowTitle(Text(title));
}

void MonitorWindow::SetAttachCaption(std::string_view caption) {
  attach_->setText(Text(caption));
}

// Returns the place of the chosen candidate in candidates, or nothing when the user cancels.
std::optional<std::size_t> MonitorWindow::AskAttachPort(const std::vector<AttachCandidate>& candidates) {
  QStringList items;
  for (const AttachCandidate& candidate : candidates) items << Text(candidate.name);
  bool ok = false;
  // The first item is preselected and the list cannot be edited, so the answer is one of the
  // items.
  const QString chosen = QInputDialog::getItem(this, Text(kAttachTitle), Text(kAttachPrompt), items, 0, false, &ok);
  if (!ok) return std::nullopt;
  // The choice comes back as text and is looked up again. The names must differ from each other,
  // since indexOf stops at the first match; with no candidates it finds nothing and the result is
  // empty.
  const auto at = items.indexOf(chosen);
  if (at < 0) return std::nullopt;
  return static_cast<std::size_t>(at);
}

void MonitorWindow::ShowStats(bool shown) {
  // The window grows to the right by the statistics' width, or gives it back.
  // Never wider than the screen's free area: the frame list gives way first.
  const int extra = kMonitorClientWidthWithStats - kMonitorClientWidth;
  statsList_->setVisible(shown);
  findChild<QLabel*>(QStringLiteral("Label2"), Qt::FindDirectChildrenOnly)->setVisible(shown);
  // Hiding never shrinks the window below its designed width. If extra were 300, a window 1000
  // wide would ask for 1300 when showing and for 700 or the designed width, whichever is larger,
  // when hiding.
  int wanted = std::max(kMonitorClientWidth, width() + (shown ? extra : -extra));
  if (const QScreen* on = screen(); on != nullptr) {
    // resize takes the width without the frame, but the screen must hold the frame too. With 1920
    // free and a frame of 16, the client area gets at most 1904.
    const int frame = frameGeometry().width() - width();
    wanted = std::min(wanted, on->availableGeometry().width() - std::max(0, frame));
    resize(wanted, height());
    // Moved left as far as it would leave the screen.
    const QRect area = on->availableGeometry();
    // The frame is measured again after the resize. With the area's right edge at 1919 and a frame
    // 1000 wide, the window moves to x 919; the max keeps its left edge on the screen when it is
    // as wide as the area.
    if (frameGeometry().right() > area.right())
      move(std::max(area.left(), area.right() - frameGeometry().width()), y());
  } else {
    resize(wanted, height());
  }
  // Needed even after resize: when the size stays the same no resize event comes, yet the lists
  // have to share the space differently.
  LayOut();
}

void MonitorWindow::StatsChanged() {
  statsTable_->Refresh();
}

// Refills the line choice and shows or hides it together with its label and the line column. The
// list is rebuilt on each call, so selected must be an index into the new choices.
void MonitorWindow::ShowLines(bool shown, const std::vector<std::string>& choices, std::size_t selected) {
  lines_->clear();
  for (const std::string& choice : choices) lines_->addItem(Text(choice));
  lines_->setCurrentIndex(static_cast<int>(selected));
  lines_->setVisible(shown);
  findChild<QLabel*>(QStringLiteral("Label3"), Qt::FindDirectChildrenOnly)->setVisible(shown);
  list_->setColumnHidden(static_cast<int>(MonitorController::kLineColumn), !shown);
  // Sets the widths afresh from ShownColumnWidth, replacing any the user has dragged in these
  // columns.
  for (std::size_t i = 0; i < MonitorController::ColumnCount() - 1; ++i) {
    list_->setColumnWidth(static_cast<int>(i), controller_.ShownColumnWidth(i));
  }
  LayOut();
}

std::size_t MonitorWindow::LineChoice() const {
  // Qt reports -1 when nothing is selected or the list is empty. That counts as the first line, as
  // the cast would otherwise give a huge index.
  return static_cast<std::size_t>(std::max(0, lines_->currentIndex()));
}

}  // namespace pelmo
