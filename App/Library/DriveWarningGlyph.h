#pragma once

#include <QWidget>

// An external drive with an exclamation badge, drawn in the secondary text
// colour (object name "store-failure-symbol", 84 × 64). It lets mouse events
// through.
class DriveWarningGlyph : public QWidget {
public:
    explicit DriveWarningGlyph(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
