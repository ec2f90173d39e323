#pragma once

#include <QFont>

class QColor;
class QWidget;

// Text of the settings panes: the application font at a pixel size, and a
// label's colour set from the palette only when it changes (a palette change
// would otherwise repaint on every theme pass).
namespace FormText {

QFont fontOfSize(int pixels, QFont::Weight weight = QFont::Normal);
void setTextColour(QWidget* widget, const QColor& colour);

} // namespace FormText
