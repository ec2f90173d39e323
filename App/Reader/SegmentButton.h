#pragma once

#include <QAbstractButton>

// One segment of a segmented picker: checkable, with the inner edges squared
// off so neighbouring segments join. The selected segment carries the prominent
// action fill so the choice reads at a glance in both appearances.
//
// Assistive technologies see a radio button named by its text, whose toggle
// action clicks it: choosing a segment that way is choosing it by hand, and the
// chosen segment stays chosen.
class SegmentButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Position { first, middle, last, only };

    SegmentButton(const QString& text, Position position, QWidget* parent = nullptr);

    // Where segment `index` of `count` sits.
    static Position positionOf(qsizetype index, qsizetype count);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Position position_;
};
