#include "PassageTransitionOverlay.h"

#include "MakerPalette.h"

#include <QPainter>

PassageTransitionOverlay::PassageTransitionOverlay(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void PassageTransitionOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), MakerPalette::paper.resolved(this));
    const double h = height();
    painter.setOpacity(1.0 - t);
    painter.drawPixmap(QPointF(0.0, -t * h), outgoing);
    if (!incoming.isNull()) {
        painter.setOpacity(t);
        painter.drawPixmap(QPointF(0.0, (1.0 - t) * h), incoming);
    }
}
