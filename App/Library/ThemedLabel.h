#pragma once

#include "MakerPalette.h"

#include <QLabel>

// A label of plain text (never markup: titles and failures are shown as typed)
// drawn in one theme colour, which it takes again whenever the palette or the
// appearance changes.
class ThemedLabel : public QLabel {
    Q_OBJECT

public:
    ThemedLabel(const QString& text, const AdaptiveColour& colour, QWidget* parent = nullptr);

    void setColour(const AdaptiveColour& colour);
    // A pixel size and weight for the label's font.
    void setFontSize(int pixels, QFont::Weight weight = QFont::Normal);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColour();

    AdaptiveColour colour_;
};
