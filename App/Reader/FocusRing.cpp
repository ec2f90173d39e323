#include "FocusRing.h"

#include "MakerPalette.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

QPainterPath rounded(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

FocusRing::FocusRing(QWidget* control, double radius)
    : QWidget(control)
    , control_(control)
    , radius_(radius)
{
    setObjectName(QStringLiteral("focus-ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    control->installEventFilter(this);
    // Moved onto the window when it first shows; it goes with its control.
    connect(control, &QObject::destroyed, this, &QObject::deleteLater);
}

void FocusRing::attach(QWidget* control, double radius)
{
    new FocusRing(control, radius);
}

void FocusRing::attachToControls(QWidget* container, double radius)
{
    const auto children = container->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (child->focusPolicy() & Qt::TabFocus)
            attach(child, radius);
    }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != control_)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::Show:
        if (control_->hasFocus())
            appear();
        break;
    case QEvent::FocusOut:
    case QEvent::Hide:
        hide();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Paint:
        // A control repaints when it or anything around it moves: the cheapest
        // moment to catch up with a layout change of any ancestor.
        if (isVisible())
            follow();
        break;
    default:
        break;
    }
    return false;
}

void FocusRing::appear()
{
    // Over the whole window, so that no parent clips the ring.
    if (parentWidget() != control_->window())
        setParent(control_->window());
    follow();
    show();
    raise();
}

void FocusRing::follow()
{
    const QWidget* control = control_.data();
    QWidget* window = parentWidget();
    if (!control || !window)
        return;
    const QRect frame(control->mapTo(window, QPoint(0, 0)), control->size());
    const QRect ring = frame.adjusted(-margin, -margin, margin, margin);
    if (geometry() != ring)
        setGeometry(ring);
}

void FocusRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect());
    const QRectF band = outer.adjusted(1, 1, -1, -1);
    const QRectF inner = band.adjusted(width, width, -width, -width);
    const QRectF control = inner.adjusted(gap, gap, -gap, -gap);
    const double r = radius_ + margin;
    QPainterPath canvasBands = rounded(outer, r).subtracted(rounded(band, r - 1));
    canvasBands.addPath(rounded(inner, r - 1 - width).subtracted(rounded(control, radius_)));
    painter.fillPath(canvasBands, MakerPalette::canvas.resolved(this));
    painter.fillPath(rounded(band, r - 1).subtracted(rounded(inner, r - 1 - width)), MakerPalette::ink.resolved(this));
}
