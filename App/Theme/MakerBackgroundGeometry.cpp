/*
 * Builds the themed backgrounds' shapes from a view size alone: leaf and horizon-line paths
 * anchored to the right edge, the disc's square, and the petal's place at a drift time together
 * with its outline, transform and pixel bounds. petalBounds maps petalPath through petalTransform,
 * so the painted petal and the area repainted for it come from the same transform.
 */
#include "MakerBackgroundGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace MakerBackgroundGeometry {

namespace {

// The shapes are described end point first; QPainterPath::quadTo takes the
// control point first.
void curveTo(QPainterPath& path, const QPointF& end, const QPointF& control)
{
    path.quadTo(control, end);
}

} // namespace

QPointF leafTip(const QSizeF& size, int index)
{
    // Tips step down 19 % of the height from 14 %: in a 500-high view leaf 0 sits at y 70 and leaf
    // 4 at y 450, all at the same x.
    return {size.width() - 8.0, (0.14 + 0.19 * index) * size.height()};
}

std::array<QPainterPath, leafCount> leaves(const QSizeF& size)
{
    std::array<QPainterPath, leafCount> paths;
    for (int i = 0; i < leafCount; ++i) {
        const QPointF tip = leafTip(size, i);
        const double x0 = tip.x();
        const double y = tip.y();
        QPainterPath& leaf = paths[static_cast<std::size_t>(i)];
        leaf.moveTo(tip);
        // Each leaf is a closed loop of two quadratic curves, out to a point 42 left and 54 up
        // from the tip and back, with controls on opposite sides giving it width.
        curveTo(leaf, {x0 - 42.0, y - 54.0}, {x0 - 57.0, y - 4.0});
        curveTo(leaf, tip, {x0 + 10.0, y - 47.0});
    }
    return paths;
}

QRectF horizonDisc(const QSizeF& size)
{
    // Only x follows the width; the square spans y -76 to 124, so its top 76 rows lie above the
    // view.
    return {size.width() - 135.0, -76.0, 200.0, 200.0};
}

std::array<QPainterPath, horizonLineCount> horizonLines(const QSizeF& size)
{
    const double w = size.width();
    std::array<QPainterPath, horizonLineCount> paths;
    for (int i = 0; i < horizonLineCount; ++i) {
        // Lines start 30 apart from y 28 (28, 58, 88, 118); each bends down 46 to end 15 past the
        // right edge.
        const double y = 28.0 + 30.0 * i;
        QPainterPath& line = paths[static_cast<std::size_t>(i)];
        line.moveTo(w - 210.0, y);
        curveTo(line, {w + 15.0, y + 46.0}, {w - 100.0, y - 35.0});
    }
    return paths;
}

std::optional<PetalFrame> petalFrame(const QSizeF& size, double seconds)
{
    // Checked before fmod, which would give NaN for an infinite time and a negative phase for a
    // negative one.
    if (!std::isfinite(seconds) || seconds < 0.0)
        return std::nullopt;
    const double cycle = std::fmod(seconds, cycleSeconds) / cycleSeconds;
    // Past the crossing share the petal is between crossings: at 30 seconds the cycle is 30/54 ≈
    // 0.556, not below 0.38, so nothing shows.
    if (!(cycle < crossingShare))
        return std::nullopt;
    // p runs 0 to 1 over the crossing: at 10 seconds the cycle is ≈ 0.185 and p ≈ 0.487.
    const double p = cycle / crossingShare;
    // Fades in over the first eighth and out over the last eighth; at p 0.487 the fade is min(3.9,
    // 4.1, 1) = 1, and at p 0 it is 0.
    const double fade = std::min({8.0 * p, 8.0 * (1.0 - p), 1.0});
    PetalFrame frame;
    // Falls from top to bottom while swaying up to 18 pixels either side of 94 % of the width, one
    // full sway per crossing.
    frame.origin = {0.94 * size.width() + 18.0 * std::sin(2.0 * std::numbers::pi * p), p * size.height()};
    // Turns from -30 to 80 degrees over the crossing.
    frame.angle = 110.0 * p - 30.0;
    frame.alpha = petalOpacity * fade;
    return frame;
}

const QPainterPath& petalPath()
{
    // Built on the first call only; the function-local static is initialised once and every caller
    // shares it by reference.
    static const QPainterPath path = [] {
        QPainterPath petal;
        petal.moveTo(0.0, 0.0);
        curveTo(petal, {12.0, 20.0}, {-9.0, 15.0});
        curveTo(petal, {0.0, 0.0}, {24.0, 4.0});
        return petal;
    }();
    return path;
}

QTransform petalTransform(const PetalFrame& frame)
{
    QTransform transform;
    transform.translate(frame.origin.x(), frame.origin.y());
    // Translate before rotate, so the petal turns about its own tip rather than the view's origin.
    transform.rotate(frame.angle);
    return transform;
}

QRect petalBounds(const PetalFrame& frame)
{
    // The control points enclose the curves; two pixels cover the antialiased edge.
    const QRectF outline = petalTransform(frame).mapRect(petalPath().controlPointRect());
    return outline.toAlignedRect().adjusted(-2, -2, 2, 2);
}

} // namespace MakerBackgroundGeometry
