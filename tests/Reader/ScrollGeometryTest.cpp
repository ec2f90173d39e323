#include "ScrollGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct DocumentCase {
    const char* name;
    double viewportHeight;
    double usedHeight;
    double documentHeight;
    double scrollable;
};

// Used height plus both insets plus half the viewport, but never below the viewport.
const DocumentCase documentCases[] = {
    {"long text", 600.0, 2000.0, 2324.0, 1724.0},
    {"short text stays one viewport", 600.0, 100.0, 600.0, 0.0},
    {"tail exactly fills the viewport", 600.0, 276.0, 600.0, 0.0},
    {"one point past the viewport", 600.0, 277.0, 601.0, 1.0},
    {"empty text", 400.0, 0.0, 400.0, 0.0},
};

TEST(ScrollGeometryDocument, HeightAndScrollableHeight)
{
    for (const DocumentCase& c : documentCases) {
        SCOPED_TRACE(c.name);
        const double document = ScrollGeometry::documentHeight(c.viewportHeight, c.usedHeight);
        EXPECT_DOUBLE_EQ(document, c.documentHeight);
        EXPECT_DOUBLE_EQ(ScrollGeometry::scrollableHeight(document, c.viewportHeight), c.scrollable);
    }
}

TEST(ScrollGeometryDocument, LastLineEndsAboveTheMiddleAtTheEnd)
{
    // At progress 1 the bottom of the text (top inset + used height) lands 12
    // above the middle of the view.
    const double viewport = 700.0;
    const double used = 5000.0;
    const double target = ScrollGeometry::targetOffset(
        ScrollGeometry::scrollableHeight(ScrollGeometry::documentHeight(viewport, used), viewport), 1.0);
    EXPECT_DOUBLE_EQ(ScrollGeometry::verticalInset + used - target, viewport / 2 - 12.0);
}

struct ViewportCase {
    const char* name;
    double width;
    double height;
    bool usable;
};

const ViewportCase viewportCases[] = {
    {"ordinary", 520.0, 400.0, true}, {"just wide enough", 32.5, 10.0, true}, {"32 wide", 32.0, 400.0, false},
    {"narrower", 10.0, 400.0, false}, {"zero height", 520.0, 0.0, false},     {"negative height", 520.0, -5.0, false},
    {"nothing", 0.0, 0.0, false},     {"not a number", nan, 400.0, false},
};

TEST(ScrollGeometryViewport, NarrowAndEmptyViewportsAreLeftAlone)
{
    for (const ViewportCase& c : viewportCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScrollGeometry::usableViewport(c.width, c.height), c.usable);
    }
    EXPECT_DOUBLE_EQ(ScrollGeometry::textWidth(520.0), 488.0);
}

struct TargetCase {
    const char* name;
    double scrollable;
    double fraction;
    double target;
};

const TargetCase targetCases[] = {
    {"start", 1000.0, 0.0, 0.0},
    {"middle", 1000.0, 0.25, 250.0},
    {"end", 1000.0, 1.0, 1000.0},
    {"beyond the end", 1000.0, 1.5, 1000.0},
    {"before the start", 1000.0, -0.3, 0.0},
    {"infinite", 1000.0, inf, 0.0},
    {"minus infinite", 1000.0, -inf, 0.0},
    {"not a number", 1000.0, nan, 0.0},
    {"nothing to scroll", 0.0, 0.7, 0.0},
};

TEST(ScrollGeometryTarget, FractionOfScrollableHeight)
{
    for (const TargetCase& c : targetCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ScrollGeometry::targetOffset(c.scrollable, c.fraction), c.target);
    }
}

struct SnapCase {
    const char* name;
    double target;
    double scale;
    double pixels;
    double remainder;
};

const SnapCase snapCases[] = {
    {"2x display", 10.7, 2.0, 10.5, 0.2},
    {"1x display", 10.7, 1.0, 10.0, 0.7},
    {"whole pixel", 12.0, 1.0, 12.0, 0.0},
    {"half pixel at 2x", 12.5, 2.0, 12.5, 0.0},
    {"1.5x display", 10.7, 1.5, 32.0 / 3.0, 10.7 - 32.0 / 3.0},
    {"zero", 0.0, 2.0, 0.0, 0.0},
    {"no scale counts as 1", 10.7, 0.0, 10.0, 0.7},
    {"bad scale counts as 1", 10.7, nan, 10.0, 0.7},
};

TEST(ScrollGeometrySnap, WholeDevicePixelsAndRemainder)
{
    for (const SnapCase& c : snapCases) {
        SCOPED_TRACE(c.name);
        const ScrollGeometry::SnappedOffset offset = ScrollGeometry::snap(c.target, c.scale);
        EXPECT_NEAR(offset.pixels, c.pixels, 1e-9);
        EXPECT_NEAR(offset.remainder, c.remainder, 1e-9);
        EXPECT_DOUBLE_EQ(offset.pixels + offset.remainder, c.target);
    }
}

struct WheelCase {
    const char* name;
    double fraction;
    double delta;
    bool precise;
    double scrollable;
    double expected;
};

const WheelCase wheelCases[] = {
    {"precise back", 0.5, 10.0, true, 500.0, 0.48},
    {"line step back", 0.5, 1.0, false, 500.0, 0.476},
    {"precise forward", 0.5, -10.0, true, 500.0, 0.52},
    {"line step forward", 0.5, -2.0, false, 500.0, 0.548},
    {"stops at the top", 0.01, 10.0, true, 500.0, 0.0},
    {"stops at the end", 0.99, -10.0, true, 500.0, 1.0},
    {"far past the end", 0.5, -1e9, false, 500.0, 1.0},
    {"from a bad fraction (shown at the top)", nan, -10.0, true, 500.0, 0.02},
    {"from beyond the end (shown at the end)", 1.5, 10.0, true, 500.0, 0.98},
    {"infinite delta moves nowhere", 0.5, inf, true, 500.0, 0.5},
    {"delta not a number moves nowhere", 0.5, nan, false, 500.0, 0.5},
};

TEST(ScrollGeometryWheel, StepsAndClamping)
{
    for (const WheelCase& c : wheelCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ScrollGeometry::wheelFraction(c.fraction, c.delta, c.precise, c.scrollable), c.expected, 1e-12);
    }
}

struct SizeCase {
    const char* name;
    double points;
    double drawn;
};

const SizeCase sizeCases[] = {
    {"default", 34.0, 34.0}, {"fractional", 20.5, 20.5}, {"zero", 0.0, 1.0},          {"negative", -40.0, 1.0},
    {"absurd", 1e12, 512.0}, {"infinite", inf, 34.0},    {"not a number", nan, 34.0},
};

TEST(ScrollGeometryType, DrawnSizeAndLineSpacing)
{
    for (const SizeCase& c : sizeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ScrollGeometry::drawnSize(c.points), c.drawn);
    }
    EXPECT_NEAR(ScrollGeometry::lineSpacing(34.0), 7.48, 1e-12);
}

} // namespace
