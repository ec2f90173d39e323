#pragma once

class QObject;
class QWidget;

// Leaves decoration out of what assistive technologies see. A widget hidden
// here is no longer one of its parent's accessible children, so a screen reader
// neither reads it nor stops on it: not an invisible, unnamed node, but absent,
// as a view hidden from accessibility is on other desktops.
//
// Works where the parent is a plain container (a widget no more specific
// accessible interface describes: our own panels, rows and placeholders). A
// parent with an interface of its own (a line edit, a button) still lists all
// its children, so decoration inside such a control is painted, not a child.
namespace AccessibilityHidden {

void hide(QWidget* widget);
bool isHidden(const QObject* object);

} // namespace AccessibilityHidden
