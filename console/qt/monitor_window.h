// The line monitor 报文监视 on Qt: a thin view of the console's monitor
// controller, which decides what the columns, pause, clear, copy, save, the
// address filter, attaching to a host and the statistics do.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <string>

#include "monitor_controller.h"

class QTableView;
class QPushButton;
class QLineEdit;
class QComboBox;
class QTimer;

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

// The statistics' rows; a faulty device or a noisy line is coloured.
class StatsTableModel final : public QAbstractTableModel {
 public:
  StatsTableModel(MonitorController& controller, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The controller's table changed: a few dozen rows at most, so all of it.
  void Refresh();

 private:
  MonitorController& controller_;
};

class MonitorWindow final : public QWidget, public MonitorView {
 public:
  // host: the console's attachment to a running host's line, or none.
  explicit MonitorWindow(MonitorModel& model, HostAttachment* host = nullptr);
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
  bool ConfirmReplace(const std::string& path) override;
  std::optional<std::string> AskCapturePath() override;
  void ShowError(std::string_view caption, const std::string& text) override;
  void SetTitle(const std::string& title) override;
  void SetAttachCaption(std::string_view caption) override;
  std::optional<std::size_t> AskAttachPort(const std::vector<AttachCandidate>& candidates) override;
  void ShowStats(bool shown) override;
  void StatsChanged() override;
  void ShowLines(bool shown, const std::vector<std::string>& choices, std::size_t selected) override;
  std::size_t LineChoice() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RowsInserted();
  void LayOut();

  MonitorController controller_;
  MonitorTableModel* table_ = nullptr;
  StatsTableModel* statsTable_ = nullptr;
  QTableView* list_ = nullptr;
  QTableView* statsList_ = nullptr;
  QPushButton* attach_ = nullptr;
  QTimer* tick_ = nullptr;
  QPushButton* pause_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QComboBox* lines_ = nullptr;
};

}  // namespace pelmo
