#pragma once

#include <QRegion>
#include <QWidget>

// Lies over the reader card's content and paints the window's canvas outside
// the rounded corners, so whatever the content draws is clipped to the card's
// shape with smooth edges.
class CardCorners : public QWidget {
public:
    explicit CardCorners(QWidget* parent = nullptr);

    // The corner squares of `card`, where the mask draws. Limited to them, the
    // mask leaves the rest of the content free to move its drawn pixels.
    static QRegion cornerSquares(const QRect& card);

protected:
    void paintEvent(QPaintEvent* event) override;
};
