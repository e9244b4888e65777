#include "monitor_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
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

#include "controls.h"
#include "form_design.h"

namespace pelmo {

MonitorTableModel::MonitorTableModel(MonitorController& controller, QObject* parent)
    : QAbstractTableModel(parent), controller_(controller) {
  controller_.Model().SetObserver(this);
}

MonitorTableModel::~MonitorTableModel() {
  controller_.Model().SetObserver(nullptr);
}

int MonitorTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(controller_.RowCount());
}

int MonitorTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(MonitorController::ColumnCount());
}

QVariant MonitorTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.column() < 0) return {};
  return Text(controller_.Cell(static_cast<std::size_t>(index.row()), static_cast<std::size_t>(index.column())));
}

QVariant MonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      static_cast<std::size_t>(section) >= MonitorController::ColumnCount()) {
    return {};
  }
  return Text(MonitorController::ColumnCaption(static_cast<std::size_t>(section)));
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

MonitorWindow::MonitorWindow(MonitorModel& model) : controller_(model, *this) {
  setObjectName(QStringLiteral("MonitorForm"));
  setWindowTitle(Text(kMonitorCaption));
  CreateControls(kMonitorControls, this);
  resize(kMonitorClientWidth, kMonitorClientHeight);

  list_ = findChild<QTableView*>(QStringLiteral("ListView1"));
  table_ = new MonitorTableModel(controller_, this);
  list_->setModel(table_);
  for (std::size_t i = 0; i < MonitorController::ColumnCount(); ++i) {
    list_->setColumnWidth(static_cast<int>(i), MonitorController::ColumnWidth(i));
  }
  // The meaning, the longest column, takes what the window leaves.
  list_->horizontalHeader()->setStretchLastSection(true);
  connect(table_, &QAbstractItemModel::rowsInserted, this, [this] { RowsInserted(); });

  pause_ = findChild<QPushButton*>(QStringLiteral("Button1"));
  filter_ = findChild<QLineEdit*>(QStringLiteral("Edit1"));
  // Every button and the address edit go to the controller by name.
  for (const ControlDesign& design : kMonitorControls) {
    const QString name = QString::fromLatin1(design.name.data(), static_cast<int>(design.name.size()));
    const std::string control(design.name);
    if (auto* button = findChild<QPushButton*>(name)) {
      connect(button, &QPushButton::clicked, this, [this, control] { controller_.ControlEvent(control); });
    } else if (auto* edit = findChild<QLineEdit*>(name)) {
      connect(edit, &QLineEdit::textChanged, this, [this, control] { controller_.ControlEvent(control); });
    }
  }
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

void MonitorWindow::SetPauseCaption(std::string_view caption) {
  pause_->setText(Text(caption));
}

std::string MonitorWindow::FilterText() const {
  return filter_->text().toStdString();
}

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
  QString filter;
  const QString filters = Text(kSaveTextFilter) + QStringLiteral(";;") + Text(kSaveCsvFilter);
  const QString path = QFileDialog::getSaveFileName(this, Text(kSaveMonitorTitle), QString(), filters, &filter);
  if (path.isEmpty()) return std::nullopt;
  return MonitorSaveChoice{path.toStdString(), filter == Text(kSaveCsvFilter)};
}

void MonitorWindow::ShowError(std::string_view caption, const std::string& text) {
  QMessageBox::critical(this, Text(caption), Text(text));
}

}  // namespace pelmo
