#include "ProminentButton.h"

#include "ThemedPalette.h"

#include "MakerPalette.h"
#include "SymbolGlyph.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int buttonHeight = 34;
constexpr int padding = 16;
constexpr int glyphSide = 13;
constexpr int gap = 7;
constexpr int keyGap = 10;

QFont keyFont(QFont font)
{
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace

ProminentButton::ProminentButton(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent)
    , symbol_(symbol)
{
    setText(title);
    setAccessibleName(title);
    setProperty("symbol", symbol);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ProminentButton::setKeyText(const QString& keyText)
{
    keyText_ = keyText;
    updateGeometry();
    update();
}

QSize ProminentButton::sizeHint() const
{
    int width = padding * 2 + fontMetrics().horizontalAdvance(text());
    if (!symbol_.isEmpty())
        width += glyphSide + gap;
    if (!keyText_.isEmpty())
        width += keyGap + QFontMetrics(keyFont(font())).horizontalAdvance(keyText_);
    return {width, buttonHeight};
}

QSize ProminentButton::minimumSizeHint() const
{
    return sizeHint();
}

void ProminentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(ThemedPalette::disabledOpacity);
    else if (isDown())
        painter.setOpacity(0.8);

    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = bounds.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(MakerPalette::action.resolved(this));
    painter.drawRoundedRect(bounds, radius, radius);
    if (keyboardFocus_ && hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(MakerPalette::accent.resolved(this), 2));
        painter.drawRoundedRect(bounds.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
    }

    const QColor ink = MakerPalette::actionInk.resolved(this);
    // Centre the content as a whole.
    const int content = sizeHint().width() - padding * 2;
    double x = (width() - content) / 2.0;
    if (!symbol_.isEmpty()) {
        SymbolGlyph::paint(painter, symbol_, QRectF(x, (this->height() - glyphSide) / 2.0, glyphSide, glyphSide), ink);
        x += glyphSide + gap;
    }
    painter.setPen(ink);
    painter.setFont(font());
    const int titleWidth = fontMetrics().horizontalAdvance(text());
    painter.drawText(QRectF(x, 0, titleWidth + 1, this->height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    x += titleWidth;
    if (!keyText_.isEmpty()) {
        x += keyGap;
        painter.setFont(keyFont(font()));
        QColor soft = ink;
        soft.setAlphaF(0.8);
        painter.setPen(soft);
        painter.drawText(QRectF(x, 0, width() - x, this->height()), Qt::AlignVCenter | Qt::AlignLeft, keyText_);
    }
}

void ProminentButton::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    keyboardFocus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ProminentButton::focusOutEvent(QFocusEvent* event)
{
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}
