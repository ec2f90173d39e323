#include "ScrollGeometry.h"

#include "Preferences.h"

#include <algorithm>
#include <cmath>

namespace ScrollGeometry {

bool usableViewport(double width, double height)
{
    return width > narrowestWidth && height > 0.0;
}

double textWidth(double viewportWidth)
{
    return std::max(0.0, viewportWidth - 2.0 * horizontalInset);
}

double documentHeight(double viewportHeight, double usedHeight)
{
    return std::max(viewportHeight, usedHeight + 2.0 * verticalInset + 0.5 * viewportHeight);
}

double scrollableHeight(double documentHeight, double viewportHeight)
{
    return std::max(0.0, documentHeight - viewportHeight);
}

double clampedFraction(double fraction)
{
    if (!std::isfinite(fraction))
        return 0.0;
    return std::clamp(fraction, 0.0, 1.0);
}

double targetOffset(double scrollable, double fraction)
{
    return scrollable * clampedFraction(fraction);
}

SnappedOffset snap(double target, double scale)
{
    if (!std::isfinite(scale) || scale <= 0.0)
        scale = 1.0;
    const double pixels = std::floor(target * scale) / scale;
    return {pixels, target - pixels};
}

double wheelFraction(double fraction, double deltaY, bool precise, double scrollable)
{
    const double step = precise ? 1.0 : lineStep;
    const double moved = clampedFraction(fraction) - deltaY * step / scrollable;
    // A non-finite delta moves nowhere rather than jumping to the top.
    if (!std::isfinite(moved))
        return clampedFraction(fraction);
    return std::clamp(moved, 0.0, 1.0);
}

double drawnSize(double points)
{
    if (!std::isfinite(points))
        return Preferences::readerPoints.fallback;
    return std::clamp(points, smallestDrawnSize, largestDrawnSize);
}

double lineSpacing(double size)
{
    return size * lineSpacingFactor;
}

} // namespace ScrollGeometry
