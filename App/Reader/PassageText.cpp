#include "PassageText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>

PassageText::PassageText(QWidget* parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TranslucentBackground);
}

void PassageText::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    changed();
}

void PassageText::setTextFont(const QFont& font)
{
    if (font == font_)
        return;
    font_ = font;
    changed();
}

void PassageText::setLineSpacing(double spacing)
{
    if (spacing == spacing_)
        return;
    spacing_ = spacing;
    changed();
}

void PassageText::setMaximumLines(int lines)
{
    lines = std::max(lines, 0);
    if (lines == maximumLines_)
        return;
    maximumLines_ = lines;
    changed();
}

void PassageText::setColour(const AdaptiveColour& colour)
{
    colour_ = colour;
    update();
}

void PassageText::changed()
{
    laidWidth_ = -1;
    updateGeometry();
    update();
}

void PassageText::layOut(int width) const
{
    width = std::max(width, 1);
    if (width == laidWidth_)
        return;
    laidWidth_ = width;
    lineCount_ = 0;
    truncated_ = false;
    lastLine_.clear();

    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeading);
    option.setTextDirection(text_.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    layout_.setText(text_);
    layout_.setFont(font_);
    layout_.setTextOption(option);

    double y = 0.0;
    double bottom = 0.0;
    layout_.beginLayout();
    for (;;) {
        QTextLine line = layout_.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0.0, y));
        ++lineCount_;
        bottom = y + line.height();
        const qsizetype end = line.textStart() + line.textLength();
        if (maximumLines_ > 0 && lineCount_ == maximumLines_ && end < text_.size()) {
            truncated_ = true;
            const QFontMetricsF metrics(font_);
            lastLine_ = metrics.elidedText(text_.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        y = bottom + spacing_;
    }
    layout_.endLayout();
    height_ = bottom;
}

int PassageText::lineCount(int width) const
{
    layOut(width);
    return lineCount_;
}

bool PassageText::truncated(int width) const
{
    layOut(width);
    return truncated_;
}

int PassageText::heightForWidth(int width) const
{
    if (text_.isEmpty())
        return 0;
    layOut(width);
    return static_cast<int>(std::ceil(height_));
}

QSize PassageText::sizeHint() const
{
    // Wide enough for a short line; the layout gives the real width and asks
    // heightForWidth for it.
    const int width = std::max(QFontMetrics(font_).averageCharWidth() * 20, 80);
    return QSize(width, heightForWidth(width));
}

QSize PassageText::minimumSizeHint() const
{
    return QSize(0, text_.isEmpty() ? 0 : QFontMetrics(font_).height());
}

void PassageText::paintEvent(QPaintEvent*)
{
    if (text_.isEmpty())
        return;
    layOut(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(colour_.resolved(this));
    painter.setFont(font_);
    const int lines = layout_.lineCount();
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout_.lineAt(i);
        if (truncated_ && i == lineCount_ - 1) {
            const QPointF origin = line.position();
            const bool rtl = layout_.textOption().textDirection() == Qt::RightToLeft;
            const QRectF box(origin.x(), origin.y(), width(), line.height());
            painter.drawText(box, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::TextSingleLine,
                             lastLine_);
            break;
        }
        line.draw(&painter, QPointF(0.0, 0.0));
    }
}
