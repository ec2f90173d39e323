#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QWindow>

// Where a window opens: centred in the screen's available area, shrunk to fit
// it (never below the window's minimum), and, when even the minimum does not
// fit, pinned to the area's top left so its title bar and menus stay on screen.
namespace WindowPlacement {

struct Placement {
    // The frame's top left, as a window's move() takes it.
    QPoint position;
    // The size inside the frame, as resize() takes it.
    QSize size;

    bool operator==(const Placement&) const = default;
};

// `wanted` and `minimum` are sizes inside the frame; `frame` is what the window
// system adds around them (zero while it is not known yet).
Placement fit(QSize wanted, QSize minimum, const QRect& available, const QMargins& frame = {});

// Places a widget's window on `screen`: its present size as the wish, its
// minimum (set or given by its layout) as the floor. A template so that this
// layer needs no widgets.
template <typename Window>
void placeOn(Window& window, const QScreen& screen)
{
    const QRect inside = window.geometry();
    const QRect outside = window.frameGeometry();
    QMargins frame(inside.left() - outside.left(), inside.top() - outside.top(), outside.right() - inside.right(),
                   outside.bottom() - inside.bottom());
    // Before its first showing a window knows its frame only from the window
    // system, where that tells it as soon as the window exists.
    if (frame.isNull()) {
        window.winId();
        if (const QWindow* handle = window.windowHandle())
            frame = handle->frameMargins();
    }
    const QSize minimum = window.minimumSize().expandedTo(window.minimumSizeHint());
    const Placement placement = fit(window.size(), minimum, screen.availableGeometry(), frame);
    window.resize(placement.size);
    window.move(placement.position);
}

} // namespace WindowPlacement
