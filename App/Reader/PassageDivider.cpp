#include "PassageDivider.h"

#include "MakerPalette.h"

#include <QPainter>

PassageDivider::PassageDivider(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PassageDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), MakerPalette::rule.resolved(this));
}
