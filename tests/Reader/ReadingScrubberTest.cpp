#include "ReadingScrubber.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// What the host sees: begins, seeks and ends, in order. Like the shelf, it hands
// every seek straight back as the shown position.
struct Host : QObject {
    std::vector<std::string> log;
    std::vector<double> seeks;

    void attach(ReadingScrubber& scrubber)
    {
        connect(&scrubber, &ReadingScrubber::editingChanged, this,
                [this](bool began) { log.push_back(began ? "begin" : "end"); });
        connect(&scrubber, &ReadingScrubber::positionEdited, this, [this, &scrubber](double fraction) {
            log.push_back("seek");
            seeks.push_back(fraction);
            scrubber.setPosition(fraction);
        });
    }
};

enum class Op {
    press,
    move,
    release,
    rightPress,
    keyRight,
    keyLeft,
    disable,
    enable,
    hide,
    set,
    host,
    accessIncrease,
    destroy
};

struct Step {
    Op op;
    double value = 0; // a fraction of the width for the mouse, a position otherwise
};

struct ScrubCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> log;
    std::vector<double> seeks; // checked when not empty
};

void PrintTo(const ScrubCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadingScrubberSequence : public ::testing::TestWithParam<ScrubCase> {};

QPoint at(const ReadingScrubber& scrubber, double fraction)
{
    return {static_cast<int>(std::lround(fraction * scrubber.width())), scrubber.height() / 2};
}

void sendMouse(ReadingScrubber& scrubber, QEvent::Type type, Qt::MouseButton button, double fraction)
{
    const QPointF local = at(scrubber, fraction);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, scrubber.mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&scrubber, &event);
}

TEST_P(ReadingScrubberSequence, FramesEveryChangeWithOneBeginAndOneEnd)
{
    const ScrubCase& c = GetParam();
    Host host;
    auto scrubber = std::make_unique<ReadingScrubber>();
    host.attach(*scrubber);
    scrubber->resize(400, 28);
    scrubber->show();
    scrubber->setPosition(0.25);

    for (const Step& step : c.steps) {
        switch (step.op) {
        case Op::press:
            sendMouse(*scrubber, QEvent::MouseButtonPress, Qt::LeftButton, step.value);
            break;
        case Op::rightPress:
            sendMouse(*scrubber, QEvent::MouseButtonPress, Qt::RightButton, step.value);
            break;
        case Op::move:
            sendMouse(*scrubber, QEvent::MouseMove, Qt::LeftButton, step.value);
            break;
        case Op::release:
            sendMouse(*scrubber, QEvent::MouseButtonRelease, Qt::LeftButton, step.value);
            break;
        case Op::keyRight:
            QTest::keyClick(scrubber.get(), Qt::Key_Right);
            break;
        case Op::keyLeft:
            QTest::keyClick(scrubber.get(), Qt::Key_Left);
            break;
        case Op::disable:
            scrubber->setEnabled(false);
            break;
        case Op::enable:
            scrubber->setEnabled(true);
            break;
        case Op::hide:
            scrubber->hide();
            break;
        case Op::set:
            scrubber->setBoundedPosition(step.value);
            break;
        case Op::host:
            scrubber->setPosition(step.value);
            break;
        case Op::accessIncrease:
            QAccessible::queryAccessibleInterface(scrubber.get())
                ->actionInterface()
                ->doAction(QAccessibleActionInterface::increaseAction());
            break;
        case Op::destroy:
            scrubber.reset();
            break;
        }
    }

    EXPECT_EQ(host.log, c.log);
    for (double seek : host.seeks) {
        EXPECT_TRUE(std::isfinite(seek));
        EXPECT_GE(seek, 0);
        EXPECT_LE(seek, 1);
    }
    if (!c.seeks.empty()) {
        ASSERT_EQ(host.seeks.size(), c.seeks.size());
        for (size_t i = 0; i < c.seeks.size(); ++i)
            EXPECT_NEAR(host.seeks[i], c.seeks[i], 1e-9) << "seek " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ReadingScrubberSequence,
    ::testing::Values(
        ScrubCase{"Drag",
                  {{Op::press, 0.2}, {Op::move, 0.5}, {Op::move, 0.8}, {Op::release, 0.8}},
                  {"begin", "seek", "seek", "seek", "end"},
                  {}},
        ScrubCase{"DragPastBothEndsIsClamped",
                  {{Op::press, 1.3}, {Op::move, -0.7}, {Op::move, 1.6}, {Op::release, 1.6}},
                  {"begin", "seek", "seek", "seek", "end"},
                  {1, 0, 1}},
        ScrubCase{"KeyStepIsASingleChange", {{Op::keyRight}}, {"begin", "seek", "end"}, {0.26}},
        ScrubCase{"TwoKeyStepsAreTwoChanges",
                  {{Op::keyLeft}, {Op::keyLeft}},
                  {"begin", "seek", "end", "begin", "seek", "end"},
                  {0.24, 0.23}},
        ScrubCase{"KeyStepDuringADragStaysInsideIt",
                  {{Op::press, 0.5}, {Op::keyRight}, {Op::release, 0.5}},
                  {"begin", "seek", "seek", "end"},
                  {}},
        ScrubCase{"DisableMidDragEndsAtOnceAndIgnoresTheRelease",
                  {{Op::press, 0.2},
                   {Op::move, 0.4},
                   {Op::disable},
                   {Op::move, 0.6},
                   {Op::enable},
                   {Op::move, 0.7},
                   {Op::release, 0.7}},
                  {"begin", "seek", "seek", "end"},
                  {}},
        ScrubCase{"HideMidDragEnds",
                  {{Op::press, 0.2}, {Op::move, 0.4}, {Op::hide}, {Op::release, 0.4}},
                  {"begin", "seek", "seek", "end"},
                  {}},
        ScrubCase{"DestroyMidDragEnds", {{Op::press, 0.2}, {Op::destroy}}, {"begin", "seek", "end"}, {}},
        ScrubCase{"NothingBeginsWhileDisabled",
                  {{Op::disable},
                   {Op::press, 0.3},
                   {Op::move, 0.6},
                   {Op::release, 0.6},
                   {Op::keyRight},
                   {Op::set, 0.5},
                   {Op::accessIncrease}},
                  {},
                  {}},
        ScrubCase{"ReleaseWithoutPressDoesNothing", {{Op::release, 0.5}}, {}, {}},
        ScrubCase{"RightButtonDoesNotDrag", {{Op::rightPress, 0.5}, {Op::move, 0.7}}, {}, {}},
        ScrubCase{"SetAboveOneSeeksToOne", {{Op::set, 1.7}}, {"begin", "seek", "end"}, {1}},
        ScrubCase{"SetBelowZeroSeeksToZero", {{Op::set, -0.2}}, {"begin", "seek", "end"}, {0}},
        ScrubCase{"NonFiniteSetsAreDropped", {{Op::set, nan}, {Op::set, inf}, {Op::set, -inf}}, {}, {}},
        ScrubCase{"HostPositionsNeverEcho", {{Op::host, 0.3}, {Op::host, 0.9}, {Op::host, nan}, {Op::host, 4}}, {}, {}},
        ScrubCase{"AccessibilityIncrementIsASingleChange", {{Op::accessIncrease}}, {"begin", "seek", "end"}, {0.26}}),
    [](const auto& row) { return std::string(row.param.name); });

class ReadingScrubberPresentation : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(ReadingScrubberPresentation, ShowsTheHostPositionBoundedWithAPercentValue)
{
    struct Shown {
        double position;
        int value;
        const char* percent;
    };
    const Shown table[] = {{0.25, 2500, "25%"}, {0, 0, "0%"},    {1, 10000, "100%"}, {nan, 0, "0%"},
                           {inf, 0, "0%"},      {-0.3, 0, "0%"}, {2, 10000, "100%"}, {0.504, 5040, "50%"}};
    ReadingScrubber scrubber;
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&scrubber);
    ASSERT_NE(access, nullptr);
    for (const Shown& row : table) {
        scrubber.setPosition(row.position);
        EXPECT_EQ(scrubber.value(), row.value) << row.position;
        EXPECT_EQ(access->text(QAccessible::Value), QString::fromUtf8(row.percent)) << row.position;
        // The bridge hands on the bare 0...1 value; the percentage leads the description.
        EXPECT_EQ(access->text(QAccessible::Description),
                  QString::fromUtf8(row.percent) + QStringLiteral(". Drag to move through your script"))
            << row.position;
    }
}

TEST_F(ReadingScrubberPresentation, NamesAndHelp)
{
    ReadingScrubber scrubber;
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&scrubber);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::Slider);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Reading position"));
    EXPECT_EQ(scrubber.toolTip(), QStringLiteral("Drag to move through your script"));
    EXPECT_EQ(scrubber.objectName(), QStringLiteral("reading-position"));
    EXPECT_GE(scrubber.minimumHeight(), 28);
}

} // namespace
