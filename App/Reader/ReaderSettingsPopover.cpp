#include "ReaderSettingsPopover.h"

#include "MakerPalette.h"
#include "ReadingPreferences.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int gapBelowAnchor = 4;
}

ReaderSettingsPopover::ReaderSettingsPopover(Defaults& defaults, QWidget* anchor)
    : QFrame(anchor ? anchor->window() : nullptr, Qt::Popup)
    , anchor_(anchor)
{
    setObjectName(QStringLiteral("reading-settings-popover"));
    setAccessibleName(tr("Reading settings"));
    auto* layout = new QVBoxLayout(this);
    // Room for the one-pixel border drawn around the content.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    preferences_ = new ReadingPreferences(defaults, this);
    layout->addWidget(preferences_);
}

ReaderSettingsPopover::~ReaderSettingsPopover() = default;

void ReaderSettingsPopover::open()
{
    adjustSize();
    if (QWidget* anchor = anchor_.data()) {
        const QRect bounds = anchor->rect();
        const QPoint below = anchor->mapToGlobal(QPoint(bounds.center().x(), bounds.bottom() + 1 + gapBelowAnchor));
        QPoint origin(below.x() - width() / 2, below.y());
        if (const QScreen* screen = anchor->screen()) {
            const QRect area = screen->availableGeometry();
            // Above the button when only that side has room.
            const int above = anchor->mapToGlobal(QPoint(0, bounds.top() - gapBelowAnchor)).y() - height();
            if (origin.y() + height() > area.bottom() + 1 && above >= area.top())
                origin.setY(above);
            origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
            origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
        }
        move(origin);
    }
    show();
}

void ReaderSettingsPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}

void ReaderSettingsPopover::mousePressEvent(QMouseEvent* event)
{
    // A press on the button that opened the popup only closes it; replaying the
    // press would open it again at once.
    QWidget* anchor = anchor_.data();
    if (anchor && !rect().contains(event->position().toPoint())) {
        const QPoint onAnchor = anchor->mapFromGlobal(event->globalPosition().toPoint());
        if (anchor->rect().contains(onAnchor))
            setAttribute(Qt::WA_NoMouseReplay);
    }
    QFrame::mousePressEvent(event);
}

void ReaderSettingsPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), MakerPalette::canvas.resolved(this));
    painter.setPen(MakerPalette::rule.resolved(this));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
