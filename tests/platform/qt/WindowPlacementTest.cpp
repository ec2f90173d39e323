// Where a window opens: centred and whole on a screen with room; shrunk towards
// its minimum on a small one; pinned to the top left when even the minimum is
// too big, so the title bar and menus stay reachable.
#include "WindowPlacement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace WindowPlacement {
void PrintTo(const Placement& placement, std::ostream* out)
{
    *out << "at (" << placement.position.x() << ", " << placement.position.y() << "), " << placement.size.width()
         << " x " << placement.size.height();
}
} // namespace WindowPlacement

namespace {

using WindowPlacement::Placement;

struct PlacementCase {
    const char* name;
    QSize wanted;
    QSize minimum;
    QRect available;
    QMargins frame;
    Placement expected;
};

class WindowPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(WindowPlacementTest, KeepsTheWindowOnTheAvailableArea)
{
    const PlacementCase& c = GetParam();
    EXPECT_EQ(WindowPlacement::fit(c.wanted, c.minimum, c.available, c.frame), c.expected);
}

// A 1920 × 1080 screen at twice the scale: 960 × 540 points, less a 27-point top bar.
const QRect doubled(0, 27, 960, 513);

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPlacementTest,
    ::testing::Values(
        PlacementCase{"RoomyScreenCentres", {520, 300}, {280, 218}, {0, 0, 1920, 1080}, {}, {{700, 390}, {520, 300}}},
        PlacementCase{
            "FrameCountsInTheCentring", {600, 460}, {0, 0}, {0, 0, 1000, 800}, {1, 30, 1, 1}, {{199, 154}, {600, 460}}},
        PlacementCase{
            "SecondScreenOffset", {520, 300}, {280, 218}, {1920, 100, 1280, 1024}, {}, {{2300, 462}, {520, 300}}},
        PlacementCase{"ShrinksToTheRoomLeft", {1100, 740}, {600, 400}, doubled, {0, 30, 0, 0}, {{0, 27}, {960, 483}}},
        PlacementCase{"TooShortKeepsTheTitleBarOnScreen", {1100, 740}, {850, 665}, doubled, {}, {{0, 27}, {960, 665}}},
        PlacementCase{"TooNarrowKeepsTheLeftEdge", {1100, 300}, {1000, 200}, doubled, {}, {{0, 133}, {1000, 300}}},
        PlacementCase{"OddRoomRoundsDown", {101, 101}, {0, 0}, {0, 0, 200, 200}, {}, {{49, 49}, {101, 101}}}),
    [](const ::testing::TestParamInfo<PlacementCase>& row) { return std::string(row.param.name); });

} // namespace
