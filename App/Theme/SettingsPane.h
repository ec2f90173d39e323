#pragma once

#include <QWidget>

// A Settings pane: drawn on the canvas colour, its texts given their colours
// again whenever the palette changes (the appearance, the window's theme).
class SettingsPane : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    // Gives the pane's texts their colours from the current palette.
    virtual void applyColours() = 0;

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};
