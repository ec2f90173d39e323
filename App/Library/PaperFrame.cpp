#include "PaperFrame.h"

#include "MakerPalette.h"

#include <QPainter>
#include <QVBoxLayout>

PaperFrame::PaperFrame(QWidget* content, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
}

void PaperFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MakerPalette::paper.resolved(this));
    painter.drawRoundedRect(bounds, radius, radius);
    QColor border = MakerPalette::rule.resolved(this);
    border.setAlphaF(0.55);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds, radius, radius);
}
