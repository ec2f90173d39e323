/*
 * Paints a fixed-size icon of a drive with a warning badge, resolving its colours from the palette
 * at every paint so a theme change shows on the next repaint. The widget holds no state and lets
 * mouse events pass to what lies beneath.
 */
#include "DriveWarningGlyph.h"

#include "MakerPalette.h"
#include "StoreFailureView.h"

#include <QPainter>
#include <QPainterPath>

DriveWarningGlyph::DriveWarningGlyph(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("store-failure-symbol"));
    setProperty("symbol", StoreFailureView::symbol);
    setFixedSize(84, 64);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DriveWarningGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = MakerPalette::muted.resolved(this);
    const QColor background = MakerPalette::canvas.resolved(this);

    // The drive: a flat case with a seam near its base and a status light.
    const QRectF body(4, 20, 66, 36);
    QPen outline(ink, 3.5);
    outline.setJoinStyle(Qt::RoundJoin);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 9, 9);
    painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
    // The seam runs 12 px above the case's bottom and 2 px in from each side: with the case
    // spanning x 4–70 and y 20–56, it goes from (6, 44) to (68, 44).
    painter.drawLine(QPointF(body.left() + 2, body.bottom() - 12), QPointF(body.right() - 2, body.bottom() - 12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QPointF(body.right() - 13, body.bottom() - 6), 2.6, 2.6);

    // The badge at the top right, set apart from the drive by a ring of background.
    const QPointF centre(body.right() - 2, body.top() - 2);
    const qreal radius = 15;
    painter.setBrush(background);
    painter.drawEllipse(centre, radius + 4, radius + 4);
    painter.setBrush(ink);
    painter.drawEllipse(centre, radius, radius);
    painter.setBrush(background);
    // The exclamation mark is cut out in the background colour: a 4 × 12 bar starting 9.5 px above
    // the centre, then a dot 7 px below it.
    painter.drawRoundedRect(QRectF(centre.x() - 2, centre.y() - 9.5, 4, 12), 2, 2);
    painter.drawEllipse(QPointF(centre.x(), centre.y() + 7), 2.3, 2.3);
}
