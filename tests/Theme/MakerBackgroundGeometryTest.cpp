// The themed backgrounds' shapes at 400 × 300 points, and the petal's place,
// turn and opacity through one cycle.
#include "MakerBackgroundGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

namespace Geometry = MakerBackgroundGeometry;

namespace {

const QSizeF view(400, 300);

void expectNear(const QPointF& actual, const QPointF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
}

QPointF elementPoint(const QPainterPath& path, int index)
{
    const QPainterPath::Element element = path.elementAt(index);
    return {element.x, element.y};
}

// A quadratic curve is kept as a cubic: move, then three points per curve, the
// third of which is where the curve ends.
QPointF curveEnd(const QPainterPath& path, int curve)
{
    return elementPoint(path, 3 * curve + 3);
}

} // namespace

TEST(MakerBackgroundGeometryTest, FiveLeavesHangFromTheRightEdgeAndCloseAtTheirTips)
{
    const QPointF tips[] = {{392, 42}, {392, 99}, {392, 156}, {392, 213}, {392, 270}};
    const auto leaves = Geometry::leaves(view);
    for (int i = 0; i < Geometry::leafCount; ++i) {
        SCOPED_TRACE(i);
        const QPainterPath& leaf = leaves[static_cast<std::size_t>(i)];
        const QPointF tip = tips[i];
        expectNear(Geometry::leafTip(view, i), tip);
        ASSERT_EQ(leaf.elementCount(), 7);
        EXPECT_EQ(leaf.elementAt(0).type, QPainterPath::MoveToElement);
        expectNear(elementPoint(leaf, 0), tip);
        // The first curve ends at the leaf's far point (not at its control point).
        expectNear(curveEnd(leaf, 0), tip + QPointF(-42, -54));
        expectNear(curveEnd(leaf, 1), tip);
        // Filled between the two curves, bulging left of the line tip to far point.
        EXPECT_TRUE(leaf.contains(tip + QPointF(-22, -26)));
        EXPECT_FALSE(leaf.contains(tip + QPointF(-56, -27)));
        EXPECT_FALSE(leaf.contains(tip + QPointF(6, -27)));
        // Nothing reaches further left than 53 points in from the edge.
        EXPECT_GT(leaf.boundingRect().left(), view.width() - 54);
    }
}

TEST(MakerBackgroundGeometryTest, HorizonDiscAndLinesSitAtTheTopRight)
{
    EXPECT_EQ(Geometry::horizonDisc(view), QRectF(265, -76, 200, 200));
    const auto lines = Geometry::horizonLines(view);
    const double tops[] = {28, 58, 88, 118};
    for (int i = 0; i < Geometry::horizonLineCount; ++i) {
        SCOPED_TRACE(i);
        const QPainterPath& line = lines[static_cast<std::size_t>(i)];
        ASSERT_EQ(line.elementCount(), 4);
        expectNear(elementPoint(line, 0), {190, tops[i]});
        expectNear(curveEnd(line, 0), {415, tops[i] + 46});
        // The control point (300, y − 35) pulls the curve up above its start.
        EXPECT_LT(line.boundingRect().top(), tops[i]);
    }
    // A view narrower than the lines keeps their fixed offsets.
    expectNear(elementPoint(Geometry::horizonLines(QSizeF(100, 50))[0], 0), {-110, 28});
}

struct PetalCase {
    double seconds;
    std::optional<QPointF> origin; // none: no petal at all
    double angle;
    double alpha;
};

void PrintTo(const PetalCase& c, std::ostream* os)
{
    *os << "t=" << c.seconds;
}

class PetalFrameTest : public ::testing::TestWithParam<PetalCase> {};

TEST_P(PetalFrameTest, FollowsTheCycle)
{
    const PetalCase& c = GetParam();
    const std::optional<Geometry::PetalFrame> frame = Geometry::petalFrame(view, c.seconds);
    ASSERT_EQ(frame.has_value(), c.origin.has_value());
    if (!frame)
        return;
    if (!std::isnan(c.origin->x())) {
        EXPECT_NEAR(frame->origin.x(), c.origin->x(), 1e-9);
    }
    EXPECT_NEAR(frame->origin.y(), c.origin->y(), 1e-9);
    if (!std::isnan(c.angle)) {
        EXPECT_NEAR(frame->angle, c.angle, 1e-9);
    }
    if (!std::isnan(c.alpha)) {
        EXPECT_NEAR(frame->alpha, c.alpha, 1e-9);
    }
}

constexpr double any = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(MakerBackgroundGeometryTest, PetalFrameTest,
                         ::testing::Values(
                             // Starts invisible at the top, turned back 30°.
                             PetalCase{0.0, QPointF(376, 0), -30.0, 0.0},
                             // Halfway through its fade-in (an eighth of the crossing).
                             PetalCase{1.2825, QPointF(any, 18.75), any, 0.085},
                             // Mid-crossing: back on the centre line, fully faded in.
                             PetalCase{10.26, QPointF(376, 150), 25.0, 0.17},
                             // Three quarters down: swayed 18 points left.
                             PetalCase{15.39, QPointF(358, 225), 52.5, 0.17},
                             // Fading out near the bottom.
                             PetalCase{19.2375, QPointF(any, 281.25), any, 0.085},
                             // Between crossings nothing is drawn.
                             PetalCase{20.6, std::nullopt, any, any}, PetalCase{30.0, std::nullopt, any, any},
                             PetalCase{53.9, std::nullopt, any, any},
                             // The next cycle repeats the first.
                             PetalCase{54.0, QPointF(376, 0), -30.0, 0.0},
                             PetalCase{64.26, QPointF(376, 150), 25.0, 0.17},
                             // Time that cannot occur shows nothing rather than a stray petal.
                             PetalCase{-1.0, std::nullopt, any, any},
                             PetalCase{std::numeric_limits<double>::infinity(), std::nullopt, any, any},
                             PetalCase{std::numeric_limits<double>::quiet_NaN(), std::nullopt, any, any}));

TEST(MakerBackgroundGeometryTest, PetalTurnsClockwiseAboutItsTipAndItsBoundsCoverIt)
{
    const QPainterPath& petal = Geometry::petalPath();
    ASSERT_EQ(petal.elementCount(), 7);
    expectNear(curveEnd(petal, 0), {12, 20});
    expectNear(curveEnd(petal, 1), {0, 0});

    const Geometry::PetalFrame frame{QPointF(100, 50), 90.0, 0.17};
    const QTransform transform = Geometry::petalTransform(frame);
    expectNear(transform.map(QPointF(0, 0)), {100, 50});
    // A quarter turn clockwise on screen (y grows downwards): right becomes down.
    expectNear(transform.map(QPointF(10, 0)), {100, 60});

    const QRect bounds = Geometry::petalBounds(frame);
    EXPECT_TRUE(bounds.contains(transform.map(petal).boundingRect().toAlignedRect()));
    // Small enough that a drift frame repaints a patch, not a column.
    EXPECT_LE(bounds.width(), 40);
    EXPECT_LE(bounds.height(), 40);
}

TEST(MakerBackgroundGeometryTest, DegenerateSizesGiveFiniteShapes)
{
    for (const QSizeF size : {QSizeF(0, 0), QSizeF(1, 100000), QSizeF(100000, 1), QSizeF(120, 80)}) {
        SCOPED_TRACE(size.width());
        for (const QPainterPath& leaf : Geometry::leaves(size))
            EXPECT_TRUE(leaf.boundingRect().isValid());
        const auto frame = Geometry::petalFrame(size, 10.26);
        ASSERT_TRUE(frame.has_value());
        EXPECT_TRUE(std::isfinite(frame->origin.x()) && std::isfinite(frame->origin.y()));
        EXPECT_FALSE(Geometry::petalBounds(*frame).isEmpty());
    }
}
