#include "CardCorners.h"

#include "MakerPalette.h"
#include "ReaderContentCard.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

CardCorners::CardCorners(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

QRegion CardCorners::cornerSquares(const QRect& card)
{
    const int side = static_cast<int>(std::ceil(ReaderContentCard::cornerRadius));
    QRegion corners;
    corners += QRect(card.left(), card.top(), side, side);
    corners += QRect(card.right() - side + 1, card.top(), side, side);
    corners += QRect(card.left(), card.bottom() - side + 1, side, side);
    corners += QRect(card.right() - side + 1, card.bottom() - side + 1, side, side);
    return corners;
}

void CardCorners::paintEvent(QPaintEvent*)
{
    constexpr double radius = ReaderContentCard::cornerRadius;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(outside.subtracted(card), MakerPalette::canvas.resolved(this));
}
