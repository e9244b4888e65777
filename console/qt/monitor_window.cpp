#include "monitor_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <utility>

#include "console_files.h"
#include "controls.h"
#include "form_design.h"
#include "int_conversion.h"

namespace pelmo {

MonitorTableModel::MonitorTableModel(MonitorModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model) {
  model_.SetObserver(this);
}

MonitorTableModel::~MonitorTableModel() {
  model_.SetObserver(nullptr);
}

int MonitorTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(model_.RowCount());
}

int MonitorTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kMonitorColumns.size());
}

QVariant MonitorTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || static_cast<std::size_t>(index.row()) >= model_.RowCount()) {
    return {};
  }
  const MonitorRow row = model_.Row(static_cast<std::size_t>(index.row()));
  switch (index.column()) {
    case 0:
      return Text(row.time);
    case 1:
      return Text(row.direction);
    case 2:
      return Text(row.hex);
    default:
      return Text(row.meaning);
  }
}

QVariant MonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      static_cast<std::size_t>(section) >= kMonitorColumns.size()) {
    return {};
  }
  return Text(kMonitorColumns[static_cast<std::size_t>(section)].caption);
}

void MonitorTableModel::WillAppend(std::size_t first, std::size_t count) {
  beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
  pending_ = Pending::kInsert;
}

void MonitorTableModel::WillRemoveFromFront(std::size_t count) {
  beginRemoveRows({}, 0, static_cast<int>(count - 1));
  pending_ = Pending::kRemove;
}

void MonitorTableModel::WillReset() {
  beginResetModel();
  pending_ = Pending::kReset;
}

void MonitorTableModel::Changed() {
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

MonitorWindow::MonitorWindow(MonitorModel& model) : model_(model) {
  setObjectName(QStringLiteral("MonitorForm"));
  setWindowTitle(Text(kMonitorCaption));
  CreateControls(kMonitorControls, this);
  resize(kMonitorClientWidth, kMonitorClientHeight);

  list_ = findChild<QTableView*>(QStringLiteral("ListView1"));
  table_ = new MonitorTableModel(model_, this);
  list_->setModel(table_);
  for (std::size_t i = 0; i < kMonitorColumns.size(); ++i) {
    list_->setColumnWidth(static_cast<int>(i), kMonitorColumns[i].width);
  }
  connect(table_, &QAbstractItemModel::rowsInserted, this, [this] { RowsInserted(); });

  pause_ = findChild<QPushButton*>(QStringLiteral("Button1"));
  filter_ = findChild<QLineEdit*>(QStringLiteral("Edit1"));
  connect(pause_, &QPushButton::clicked, this, [this] { TogglePause(); });
  connect(findChild<QPushButton*>(QStringLiteral("Button2")), &QPushButton::clicked, this, [this] { model_.Clear(); });
  connect(findChild<QPushButton*>(QStringLiteral("Button3")), &QPushButton::clicked, this, [this] { Copy(); });
  connect(findChild<QPushButton*>(QStringLiteral("Button4")), &QPushButton::clicked, this, [this] { Save(); });
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) { FilterChanged(text); });
}

MonitorWindow::~MonitorWindow() = default;

void MonitorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The list keeps its designed margins to the right and bottom edges.
  for (const ControlDesign& design : kMonitorControls) {
    if (design.kind != ControlKind::kList) continue;
    const int right = kMonitorClientWidth - (design.left + design.width);
    const int bottom = kMonitorClientHeight - (design.top + design.height);
    list_->setGeometry(design.left, design.top, std::max(0, width() - design.left - right),
                       std::max(0, height() - design.top - bottom));
  }
}

void MonitorWindow::RowsInserted() {
  // Follow the newest line only while the technician is looking at the end.
  QScrollBar* bar = list_->verticalScrollBar();
  if (bar->value() >= bar->maximum() - list_->verticalHeader()->defaultSectionSize() * 2) list_->scrollToBottom();
}

void MonitorWindow::TogglePause() {
  model_.SetPaused(!model_.Paused());
  pause_->setText(Text(model_.Paused() ? kMonitorResumeCaption : kMonitorControls[0].caption));
}

void MonitorWindow::FilterChanged(const QString& text) {
  // An empty or unreadable address shows every line.
  const IntConversion address = StrToInt(text.toStdString());
  if (address.ok() && address.value >= 0 && address.value <= 255) {
    model_.SetAddressFilter(static_cast<uint8_t>(address.value));
  } else {
    model_.SetAddressFilter(std::nullopt);
  }
}

void MonitorWindow::Copy() {
  std::vector<std::size_t> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    rows.push_back(static_cast<std::size_t>(index.row()));
  }
  std::sort(rows.begin(), rows.end());
  // Nothing selected copies every shown line.
  QApplication::clipboard()->setText(Text(model_.ExportText(rows.empty() ? nullptr : &rows)));
}

std::string MonitorWindow::SaveTo(const std::string& path) {
  return WriteFile(path, IsCsvPath(path) ? model_.ExportCsv() : model_.ExportText());
}

void MonitorWindow::Save() {
  QString filter;
  const QString filters = Text(kSaveTextFilter) + QStringLiteral(";;") + Text(kSaveCsvFilter);
  QString path = QFileDialog::getSaveFileName(this, Text(kSaveMonitorTitle), QString(), filters, &filter);
  if (path.isEmpty()) return;
  // A name without extension takes the chosen type's.
  if (QFileInfo(path).suffix().isEmpty()) path += filter == Text(kSaveCsvFilter) ? ".csv" : ".txt";
  const std::string error = SaveTo(path.toStdString());
  if (!error.empty()) QMessageBox::critical(this, Text(kMonitorCaption), Text(error));
}

}  // namespace pelmo
