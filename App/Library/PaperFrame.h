#pragma once

#include <QWidget>

// The sheet behind the editor's text: the paper colour in a rounded rectangle
// (radius 16) with a hairline border in the rule colour at 55 % opacity, and 20
// pixels of padding around what it holds.
class PaperFrame : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 20;
    static constexpr double radius = 16;

    // Holds `content`, which it takes.
    explicit PaperFrame(QWidget* content, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
