// The line monitor 报文监视 on Qt: a thin view of the console's monitor
// controller, which decides what the columns, pause, clear, copy, save and
// the address filter do.
#ifndef PELMO_QT_MONITOR_WINDOW_H
#define PELMO_QT_MONITOR_WINDOW_H

#include <QAbstractTableModel>
#include <QWidget>
#include <string>

#include "monitor_controller.h"

class QTableView;
class QPushButton;
class QLineEdit;

namespace pelmo {

// The model's rows for Qt's views; only the rows on screen are formatted.
class MonitorTableModel final : public QAbstractTableModel, public MonitorObserver {
 public:
  MonitorTableModel(MonitorController& controller, QObject* parent = nullptr);
  ~MonitorTableModel() override;
  MonitorTableModel(const MonitorTableModel&) = delete;
  MonitorTableModel& operator=(const MonitorTableModel&) = delete;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // MonitorObserver
  void WillAppend(std::size_t first, std::size_t count) override;
  void WillRemoveFromFront(std::size_t count) override;
  void WillReset() override;
  void Changed() override;

 private:
  enum class Pending { kNone, kInsert, kRemove, kReset };
  MonitorController& controller_;
  Pending pending_ = Pending::kNone;
};

class MonitorWindow final : public QWidget, public MonitorView {
 public:
  explicit MonitorWindow(MonitorModel& model);
  ~MonitorWindow() override;
  MonitorWindow(const MonitorWindow&) = delete;
  MonitorWindow& operator=(const MonitorWindow&) = delete;

  // Writes the shown rows to path, CSV for a .csv file, text otherwise.
  // Returns the reason when that failed, empty on success.
  std::string SaveTo(const std::string& path) const { return controller_.SaveTo(path); }
  MonitorController& Controller() { return controller_; }

  // MonitorView
  void SetPauseCaption(std::string_view caption) override;
  std::string FilterText() const override;
  std::vector<std::size_t> SelectedRows() const override;
  void CopyToClipboard(const std::string& text) override;
  std::optional<MonitorSaveChoice> AskSavePath() override;
  void ShowError(std::string_view caption, const std::string& text) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RowsInserted();

  MonitorController controller_;
  MonitorTableModel* table_ = nullptr;
  QTableView* list_ = nullptr;
  QPushButton* pause_ = nullptr;
  QLineEdit* filter_ = nullptr;
};

}  // namespace pelmo

#endif  // PELMO_QT_MONITOR_WINDOW_H
