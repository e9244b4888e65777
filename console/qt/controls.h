// Builds the widgets of one window from its control table, so every window
// of the console is laid out by the shared design and by nothing else.
#pragma once

#include <QString>
#include <QWidget>
#include <span>
#include <string_view>

#include "form_design.h"

namespace pelmo {

QString Text(std::string_view text);

// Creates each control as a child of parent, named, placed, shown and in
// tab order as designed. Combo boxes, memos and lists come out empty; the
// window fills them.
void CreateControls(std::span<const ControlDesign> designs, QWidget* parent);

}  // namespace pelmo
