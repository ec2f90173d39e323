#include "DocumentGlyph.h"

#include "MakerPalette.h"

#include <QPainter>
#include <QPainterPath>

DocumentGlyph::DocumentGlyph(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(36, 44);
    setProperty("symbol", QStringLiteral("doc.text"));
}

void DocumentGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = MakerPalette::muted.resolved(this);
    QPen pen(colour, 2.0);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const double w = width() - 4.0;
    const double h = height() - 4.0;
    const double fold = 10.0;
    QPainterPath page;
    page.moveTo(2 + 4, 2);
    page.lineTo(2 + w - fold, 2);
    page.lineTo(2 + w, 2 + fold);
    page.lineTo(2 + w, 2 + h - 4);
    page.quadTo(2 + w, 2 + h, 2 + w - 4, 2 + h);
    page.lineTo(2 + 4, 2 + h);
    page.quadTo(2, 2 + h, 2, 2 + h - 4);
    page.lineTo(2, 2 + 4);
    page.quadTo(2, 2, 2 + 4, 2);
    painter.drawPath(page);
    QPainterPath corner;
    corner.moveTo(2 + w - fold, 2);
    corner.lineTo(2 + w - fold, 2 + fold);
    corner.lineTo(2 + w, 2 + fold);
    painter.drawPath(corner);
    pen.setWidthF(1.8);
    painter.setPen(pen);
    const double left = 2 + 8;
    const double right = 2 + w - 8;
    for (int i = 0; i < 4; ++i) {
        const double y = 2 + fold + 8 + i * 6.0;
        const double end = i == 3 ? left + (right - left) * 0.55 : right;
        painter.drawLine(QPointF(left, y), QPointF(end, y));
    }
}
