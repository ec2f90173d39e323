#include "ReaderPlaybackButton.h"

#include "ThemedPalette.h"

#include "MakerPalette.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QVariant>

namespace {
constexpr double glyphSize = 13; // the label's 13-point semibold symbol
constexpr double outlineOpacity = 0.55;

QPainterPath roundedSquare(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}
} // namespace

ReaderPlaybackButton::ReaderPlaybackButton(bool primary, QWidget* parent)
    : QAbstractButton(parent)
    , primary_(primary)
{
    setFixedSize(side, side);
    // Clicks leave the keyboard focus where it was; Tab still reaches the button.
    setFocusPolicy(Qt::TabFocus);
    setProperty("symbol", QString());
}

void ReaderPlaybackButton::setSymbol(const QString& symbol)
{
    if (symbol == symbol_)
        return;
    symbol_ = symbol;
    setProperty("symbol", symbol);
    update();
}

double ReaderPlaybackButton::opacity(bool enabled, bool pressed)
{
    if (!enabled)
        return ThemedPalette::disabledOpacity;
    return pressed ? 0.8 : 1.0;
}

QPainterPath ReaderPlaybackButton::glyph(const QString& symbol, double size)
{
    QPainterPath path;
    if (symbol == QLatin1String("play.fill")) {
        path.moveTo(0.2 * size, 0.08 * size);
        path.lineTo(0.92 * size, 0.5 * size);
        path.lineTo(0.2 * size, 0.92 * size);
        path.closeSubpath();
    } else if (symbol == QLatin1String("pause.fill")) {
        const double radius = 0.07 * size;
        path.addRoundedRect(QRectF(0.16 * size, 0.08 * size, 0.24 * size, 0.84 * size), radius, radius);
        path.addRoundedRect(QRectF(0.60 * size, 0.08 * size, 0.24 * size, 0.84 * size), radius, radius);
    } else if (symbol == QLatin1String("arrow.counterclockwise")) {
        // An open circle travelling counterclockwise, ending at the top with the
        // arrowhead pointing left.
        const QRectF circle(0.12 * size, 0.16 * size, 0.76 * size, 0.76 * size);
        QPainterPath arc;
        arc.arcMoveTo(circle, 160);
        arc.arcTo(circle, 160, 290);
        QPainterPathStroker stroker;
        stroker.setWidth(0.14 * size);
        stroker.setCapStyle(Qt::RoundCap);
        path = stroker.createStroke(arc);
        const QPointF top(circle.center().x(), circle.top());
        QPainterPath head;
        head.moveTo(top.x() - 0.26 * size, top.y());
        head.lineTo(top.x() + 0.06 * size, top.y() - 0.2 * size);
        head.lineTo(top.x() + 0.06 * size, top.y() + 0.2 * size);
        head.closeSubpath();
        path = path.united(head);
    }
    return path;
}

QSize ReaderPlaybackButton::sizeHint() const
{
    return {side, side};
}

QSize ReaderPlaybackButton::minimumSizeHint() const
{
    return sizeHint();
}

bool ReaderPlaybackButton::hitButton(const QPoint& position) const
{
    return roundedSquare(QRectF(rect()), cornerRadius).contains(QPointF(position));
}

void ReaderPlaybackButton::changeEvent(QEvent* event)
{
    // Palette colours resolve per appearance at paint time.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void ReaderPlaybackButton::paintEvent(QPaintEvent*)
{
    const QRectF frame(0, 0, side, side);
    const QColor fill = (primary_ ? MakerPalette::action : MakerPalette::raised).resolved(this);
    const QColor foreground = (primary_ ? MakerPalette::actionInk : MakerPalette::ink).resolved(this);
    QColor outline = MakerPalette::rule.resolved(this);
    outline.setAlphaF(outlineOpacity);

    // Drawn into a layer first so the opacity applies to the button as a whole,
    // not to each overlapping part.
    const qreal ratio = devicePixelRatioF();
    QImage layer(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedSquare(frame, cornerRadius), fill);
        painter.setPen(QPen(outline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedSquare(frame.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
        const QPainterPath symbolPath = glyph(symbol_, glyphSize);
        painter.translate((side - glyphSize) / 2, (side - glyphSize) / 2);
        painter.fillPath(symbolPath, foreground);
    }

    QPainter painter(this);
    painter.setOpacity(opacity(isEnabled(), isDown()));
    painter.drawImage(QPointF(0, 0), layer);
}
