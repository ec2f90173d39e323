#include "TypefacePreview.h"

#include "MakerPalette.h"

#include <QPainter>
#include <QPainterPath>

TypefacePreview::TypefacePreview(QWidget* parent)
    : QLabel(previewText, parent)
{
    setMargin(12);
    setWordWrap(true);
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setAccessibleName(QStringLiteral("Typeface preview: ") + previewText);
}

void TypefacePreview::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The quaternary fill (a tenth of the foreground) at 40 % opacity.
        QColor fill = MakerPalette::ink.resolved(this);
        fill.setAlphaF(0.1 * 0.4);
        QPainterPath panel;
        panel.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(panel, fill);
    }
    QLabel::paintEvent(event);
}
