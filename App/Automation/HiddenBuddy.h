#pragma once

class QWidget;

// On this desktop a pop-up menu's accessible name is its current choice; what
// names it for a screen reader is the label it is the buddy of. This gives
// `control` such a label, one that is never shown, reading the control's
// accessible name. The label is a child of the control's parent (which must be
// set).
namespace HiddenBuddy {

void attach(QWidget* control);

} // namespace HiddenBuddy
