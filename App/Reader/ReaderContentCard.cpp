#include "ReaderContentCard.h"

#include "MakerPalette.h"

#include <QPainter>
#include <QPainterPath>

ReaderContentCard::ReaderContentCard(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reader-content"));
}

void ReaderContentCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(card, MakerPalette::paper.resolved(this));
}
