/*
 * Turns a table of control designs into child widgets of one parent. CreateControl picks the
 * widget class for an entry, and CreateControls then names, places and shows or hides it, and
 * links the tab order once all widgets exist. The parent owns the widgets, and callers can find
 * them again by the object name taken from the table.
 */
#include "controls.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <utility>
#include <vector>

namespace pelmo {

// The length comes from the view, so the text needs no closing null; its bytes must be UTF-8.
QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

QWidget* CreateControl(const ControlDesign& design, QWidget* parent) {
  switch (design.kind) {
    case ControlKind::kLabel:
      return new QLabel(Text(design.caption), parent);
    case ControlKind::kButton:
      return new QPushButton(Text(design.caption), parent);
    case ControlKind::kComboBox:
      return new QComboBox(parent);  // pick only: not editable
    case ControlKind::kEditComboBox: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);  // a typed address is saved, not added to the list
      return combo;
    }
    case ControlKind::kMemo: {
      auto* memo = new QPlainTextEdit(parent);
      memo->setTabChangesFocus(true);  // Tab moves on through the form, as in every other control
      return memo;
    }
    case ControlKind::kEdit:
      return new QLineEdit(parent);
    case ControlKind::kList: {
      auto* list = new QTableView(parent);
      // Every row is one line high, so the view lays out a hundred thousand
      // rows without measuring them.
      list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
      // A font 16 pixels high gives rows of 20.
      list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
      list->verticalHeader()->hide();
      list->horizontalHeader()->setStretchLastSection(true);
      list->setSelectionBehavior(QAbstractItemView::SelectRows);
      list->setWordWrap(false);
      list->setShowGrid(false);
      return list;
    }
  }
  // Reached only for a kind no case names; CreateControls uses the result unchecked, so it must
  // not be null.
  return new QWidget(parent);
}

}  // namespace

void CreateControls(std::span<const ControlDesign> designs, QWidget* parent) {
  std::vector<std::pair<int, QWidget*>> tabOrder;
  for (const ControlDesign& design : designs) {
    QWidget* widget = CreateControl(design, parent);
    widget->setObjectName(Text(design.name));
    widget->setGeometry(design.left, design.top, design.width, design.height);
    widget->setVisible(design.shown);
    // A negative order keeps the widget out of the chain built below.
    if (design.tabOrder >= 0) tabOrder.emplace_back(design.tabOrder, widget);
  }
  // setTabOrder links one pair at a time, so the pairs must come in ascending order: orders 2, 0,
  // 1 are sorted to 0, 1, 2 and linked as 0-1, then 1-2. Entries with equal numbers end up in no
  // fixed order.
  std::sort(tabOrder.begin(), tabOrder.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tabOrder.size(); ++i) QWidget::setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
}

}  // namespace pelmo
