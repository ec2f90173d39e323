#include "WindowPlacement.h"

#include <algorithm>

namespace WindowPlacement {

namespace {

// The start of a span of `length` centred in [start, start + room), or `start`
// when it is longer than the room.
int centred(int start, int room, int length)
{
    return start + std::max(0, (room - length) / 2);
}

} // namespace

Placement fit(QSize wanted, QSize minimum, const QRect& available, const QMargins& frame)
{
    const QSize framing(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = (available.size() - framing).expandedTo(QSize(0, 0));
    const QSize size = wanted.boundedTo(room).expandedTo(minimum);
    const QSize outer = size + framing;
    return Placement{QPoint(centred(available.left(), available.width(), outer.width()),
                            centred(available.top(), available.height(), outer.height())),
                     size};
}

} // namespace WindowPlacement
