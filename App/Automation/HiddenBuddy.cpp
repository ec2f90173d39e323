/*
 * Gives a control a hidden buddy label, owned by its parent, carrying its accessible name.
 */
#include "HiddenBuddy.h"

#include <QLabel>

namespace HiddenBuddy {

void attach(QWidget* control)
{
    auto* label = new QLabel(control->accessibleName(), control->parentWidget());
    label->setBuddy(control);
    label->hide();
}

} // namespace HiddenBuddy
