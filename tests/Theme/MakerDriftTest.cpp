// The drifting petal on a shown background, on a hand-moved clock: where it is
// drawn and how faintly, what pauses it, and what a drift frame repaints.
#include "MakerDrift.h"
#include "AccessibilitySettings.h"
#include "BackgroundImages.h"
#include "MakerBackgroundGeometry.h"
#include "MakerPalette.h"
#include "ManualMonotonicClock.h"
#include "WoodlandLibraryBackground.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace Geometry = MakerBackgroundGeometry;
using namespace BackgroundImages;
using namespace std::chrono_literals;

namespace {

// Collects the regions a widget is asked to repaint.
class PaintLog : public QObject {
public:
    // The filter is installed when the log is built, so it collects only the paint events
    // delivered after that point, and a test must flush earlier repaints before creating it.
    explicit PaintLog(QWidget* widget) { widget->installEventFilter(this); }
    // This is the union of every paint region seen so far. Tests clear it by assigning an empty
    // QRegion.
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false passes the paint event on to the widget, so logging never stops the
        // widget from drawing.
        return false;
    }
};

// Asks for activation, then waits for the window to report itself active. The result is false if
// that never happens within QTest's default wait.
bool activate(QWidget& window)
{
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// The fixture is a 400×300 window holding a background that runs on the hand-moved clock, plus a
// second top-level window. Cases that need the first window to lose activation hand it to the
// second.
class MakerDriftTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The accessibility settings are one shared object. They are reset before and after each
        // test, because a setting left on would change the drift in the next test.
        resetSettings();
        window.resize(400, 300);
        // The background is a child of window and takes the manual clock, so the window owns it
        // and only the test decides how much time passes.
        background = new WoodlandLibraryBackground(false, &window, time);
        other.resize(100, 100);
        // The other window is placed at (600, 600), clear of the 400×300 window, so showing it
        // does not cover the background being measured.
        other.move(600, 600);
    }

    void TearDown() override
    {
        resetSettings();
        // The applicationInactive pause case emits an inactive state. Announcing the active state
        // here keeps a later test from starting with its drift paused.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    }

    static void resetSettings()
    {
        auto& settings = AccessibilitySettings::shared();
        settings.setReduceTransparency(false);
        settings.setIncreaseContrast(false);
        settings.setReduceMotion(false);
        settings.setDarkAppearance(false);
    }

    // Shows the window in front, so the petal moves.
    MakerDrift& showMoving()
    {
        // Each test that calls this first requires the drift to exist and to be both moving and
        // ticking, once the window is exposed and active.
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(activate(window));
        MakerDrift* drift = background->drift();
        EXPECT_NE(drift, nullptr);
        EXPECT_TRUE(drift->moving());
        EXPECT_TRUE(drift->ticking());
        return *drift;
    }

    // Moves the clock and lets the drift draw that moment.
    void runFor(MakerDrift& drift, MonotonicClock::Duration span)
    {
        // Moving the clock alone draws nothing. drift.advance() then reads the new time into the
        // frame, so the two calls must come in this order or the old moment is drawn.
        time.advance(span);
        drift.advance();
    }

    // The background as it looks without a petal.
    QImage backdropOnly()
    {
        WoodlandLibraryBackground still(false);
        // The petal-free rendering gets the live background's size, so the two images compare
        // pixel for pixel.
        still.resize(background->size());
        return render(still);
    }

    ManualMonotonicClock time;
    QWidget window;
    QWidget other;
    WoodlandLibraryBackground* background = nullptr;
};

TEST_F(MakerDriftTest, MidCrossingThePetalIsDrawnFaintlyWhereTheFrameSays)
{
    MakerDrift& drift = showMoving();
    EXPECT_EQ(drift.seconds(), 0.0);
    // At first appearance it sits invisible at the top.
    ASSERT_TRUE(drift.frame().has_value());
    // At zero seconds the frame exists but has alpha 0, and an invisible petal has empty bounds.
    EXPECT_EQ(drift.frame()->alpha, 0.0);
    EXPECT_TRUE(drift.petalBounds().isEmpty());

    // At 10.26 s in a 400×300 view, the frame puts the petal at x = 0.94 × 400 = 376 and y = 300 /
    // 2 = 150, with alpha 0.17.
    runFor(drift, 10260ms);
    ASSERT_TRUE(drift.frame().has_value());
    EXPECT_NEAR(drift.frame()->origin.x(), 376, 1e-6);
    EXPECT_NEAR(drift.frame()->origin.y(), 150, 1e-6);
    EXPECT_NEAR(drift.frame()->alpha, 0.17, 1e-9);

    const QImage withPetal = onScreen(window);
    const QImage without = backdropOnly();
    const QRect petal = drift.petalBounds();
    const Deviation inside = difference(withPetal, without, petal);
    // More than 100 changed pixels inside the petal's bounds show that the petal is really drawn.
    EXPECT_GT(inside.pixels, 100);
    const QRgb base = MakerPalette::canvas.resolved(false).rgb();
    // No pixel may stray further from the backdrop than faintLimit allows for the light blossom
    // colour laid over the light canvas at alpha 0.17.
    EXPECT_LE(inside.largest, faintLimit(MakerPalette::blossom.resolved(false).rgb(), base, 0.17));
    // Nothing else differs.
    EXPECT_EQ(difference(withPetal, without, window.rect()).pixels, inside.pixels);
}

TEST_F(MakerDriftTest, ReduceMotionMidCrossingHidesThePetalAtOnceAndResumesAtTheSamePlace)
{
    MakerDrift& drift = showMoving();
    // At 15.39 s the petal is at y = 225, three quarters of the way down the 300-pixel view.
    runFor(drift, 15390ms);
    ASSERT_TRUE(drift.frame().has_value());
    const Geometry::PetalFrame before = *drift.frame();
    EXPECT_NEAR(before.origin.y(), 225, 1e-6);

    // Reduce motion acts as soon as it is set: the frame goes away and the timer stops without any
    // call to advance().
    AccessibilitySettings::shared().setReduceMotion(true);
    EXPECT_FALSE(drift.frame().has_value());
    EXPECT_FALSE(drift.ticking());
    // The drift's own clock is held at the moment of the pause, 15.39 s.
    EXPECT_DOUBLE_EQ(drift.clock().elapsed(), 15.39);
    EXPECT_EQ(difference(onScreen(window), backdropOnly(), window.rect()).pixels, 0);

    // 100 s pass on the clock while motion is reduced. An advance() call in that time still yields
    // no frame.
    time.advance(100s);
    drift.advance();
    EXPECT_FALSE(drift.frame().has_value());

    // After resuming, the origin and angle match the frame from before the pause, so the 100 s
    // spent paused never reach the drift.
    AccessibilitySettings::shared().setReduceMotion(false);
    EXPECT_TRUE(drift.ticking());
    ASSERT_TRUE(drift.frame().has_value());
    EXPECT_NEAR(drift.frame()->origin.x(), before.origin.x(), 1e-6);
    EXPECT_NEAR(drift.frame()->origin.y(), before.origin.y(), 1e-6);
    EXPECT_NEAR(drift.frame()->angle, before.angle, 1e-6);
}

// Each case pairs an action that should pause the drift with one that undoes it. The resume action
// must leave the window active again, since the test expects the drift to be moving afterwards.
struct PauseCase {
    const char* name;
    std::function<void(MakerDriftTest&, QWidget& window, QWidget& other, QWidget& background)> pause;
    std::function<void(MakerDriftTest&, QWidget& window, QWidget& other, QWidget& background)> resume;
};

// Lets gtest print the case by its name instead of dumping its bytes.
void PrintTo(const PauseCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriftPauseTest : public MakerDriftTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(DriftPauseTest, NoTimerRunsAndNoPetalShowsWhilePaused)
{
    MakerDrift& drift = showMoving();
    // After 10 s the petal is visible, which is asserted through its bounds, so the frame's
    // disappearance when paused means something.
    runFor(drift, 10s);
    ASSERT_FALSE(drift.petalBounds().isEmpty());

    GetParam().pause(*this, window, other, *background);
    EXPECT_FALSE(drift.moving());
    EXPECT_FALSE(drift.ticking());
    EXPECT_FALSE(drift.frame().has_value());
    // 30 s pass on the clock during the pause, yet the drift still reads 10 s.
    time.advance(30s);
    EXPECT_DOUBLE_EQ(drift.seconds(), 10.0);

    GetParam().resume(*this, window, other, *background);
    EXPECT_TRUE(drift.moving());
    EXPECT_TRUE(drift.ticking());
    // Resuming continues from 10 s rather than 40 s, and a frame is available again at once.
    EXPECT_DOUBLE_EQ(drift.seconds(), 10.0);
    EXPECT_TRUE(drift.frame().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    MakerDriftTest, DriftPauseTest,
    ::testing::Values(
        PauseCase{"windowInactive",
                  [](MakerDriftTest&, QWidget&, QWidget& other, QWidget&) {
                      // Showing and activating the other window takes activation away from the
                      // drift's window, and that is the pause.
                      other.show();
                      ASSERT_TRUE(activate(other));
                  },
                  [](MakerDriftTest&, QWidget& window, QWidget&, QWidget&) { ASSERT_TRUE(activate(window)); }},
        PauseCase{"applicationInactive",
                  [](MakerDriftTest&, QWidget&, QWidget&, QWidget&) {
                      // Emitting the application's state signal directly pretends the application
                      // lost focus, without help from the platform.
                      emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
                  },
                  [](MakerDriftTest&, QWidget&, QWidget&, QWidget&) {
                      emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
                  }},
        PauseCase{"reduceMotion",
                  [](MakerDriftTest&, QWidget&, QWidget&, QWidget&) {
                      AccessibilitySettings::shared().setReduceMotion(true);
                  },
                  [](MakerDriftTest&, QWidget&, QWidget&, QWidget&) {
                      AccessibilitySettings::shared().setReduceMotion(false);
                  }},
        PauseCase{"backgroundHidden",
                  [](MakerDriftTest&, QWidget&, QWidget&, QWidget& background) { background.hide(); },
                  [](MakerDriftTest&, QWidget&, QWidget&, QWidget& background) { background.show(); }},
        PauseCase{"windowHidden", [](MakerDriftTest&, QWidget& window, QWidget&, QWidget&) { window.hide(); },
                  [](MakerDriftTest&, QWidget& window, QWidget& other, QWidget&) {
                      window.show();
                      // The window must be exposed again before the focus hand-off below can
                      // activate it.
                      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
                      // The offscreen platform keeps the hidden window as its focus
                      // window, so focus passes elsewhere and back to activate it again.
                      other.show();
                      ASSERT_TRUE(activate(other));
                      ASSERT_TRUE(activate(window));
                  }},
        PauseCase{"windowMinimised",
                  [](MakerDriftTest&, QWidget& window, QWidget&, QWidget&) {
                      window.showMinimized();
                      // qWait(0) runs pending events, so the minimised state reaches the drift
                      // before the test checks it.
                      QTest::qWait(0);
                  },
                  [](MakerDriftTest&, QWidget& window, QWidget&, QWidget&) {
                      window.showNormal();
                      // After showNormal the window is exposed and then activated, because the
                      // test expects moving and ticking to be restored.
                      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
                      ASSERT_TRUE(activate(window));
                  }}),
    [](const ::testing::TestParamInfo<PauseCase>& param) { return std::string(param.param.name); });

TEST_F(MakerDriftTest, ADriftFrameRepaintsOnlyWhereThePetalWasAndIs)
{
    MakerDrift& drift = showMoving();
    runFor(drift, 8s);
    // Flushing before the log exists keeps paints from showing the window and from the 8 s frame
    // out of the log.
    flush();
    const QRect was = drift.petalBounds();
    PaintLog log(background);

    // A single 67 ms step moves the petal only slightly.
    runFor(drift, 67ms);
    flush();
    const QRect is = drift.petalBounds();
    ASSERT_FALSE(log.painted.isEmpty());
    // The repainted region must cover the petal's old and new bounds and stay within their union,
    // so nothing outside the petal's two places is redrawn.
    EXPECT_TRUE(log.painted.contains(is));
    EXPECT_TRUE(log.painted.contains(was));
    EXPECT_TRUE((was | is).contains(log.painted.boundingRect()));
    // The area of the repainted bounding box must stay under 3600 pixels, the area of a 60×60
    // square.
    EXPECT_LT(log.painted.boundingRect().width() * log.painted.boundingRect().height(), 60 * 60);

    // Between crossings nothing is drawn, so a frame there repaints nothing.
    runFor(drift, 20s);
    // After 28.067 s in total the drift is between crossings, which the next check confirms by the
    // missing frame.
    flush();
    EXPECT_FALSE(drift.frame().has_value());
    // The log is cleared so that only the following step's paints are counted.
    log.painted = QRegion();
    runFor(drift, 67ms);
    flush();
    EXPECT_TRUE(log.painted.isEmpty());
}

// Each case starts from a background that would drift and changes a single thing: sidebar on,
// motion off, reduce transparency on, or increased contrast on.
struct NoDriftCase {
    const char* name;
    bool sidebar;
    bool motion;
    bool reduceTransparency;
    bool increaseContrast;
};

void PrintTo(const NoDriftCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoDriftTest : public MakerDriftTest, public ::testing::WithParamInterface<NoDriftCase> {};

TEST_P(NoDriftTest, NeverDrawsAPetal)
{
    const NoDriftCase& c = GetParam();
    // The settings are set before the background is built, so it starts under these conditions.
    AccessibilitySettings::shared().setReduceTransparency(c.reduceTransparency);
    AccessibilitySettings::shared().setIncreaseContrast(c.increaseContrast);
    QWidget host;
    host.resize(400, 300);
    // The arguments are the sidebar flag, the leaves motif, the motion flag, the parent and the
    // manual clock. The host owns the background.
    auto* still = new MakerBackground(c.sidebar, MakerMotif::leaves, c.motion, &host, time);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    ASSERT_TRUE(activate(host));
    // In these conditions no drift object is made at all, not just a hidden one.
    EXPECT_EQ(still->drift(), nullptr);
    // 10.26 s is the moment at which the first test shows a visible petal.
    time.advance(10260ms);
    const QImage shown = onScreen(host);
    // The reference has motion off and no clock. Its rendering must match the live host exactly.
    MakerBackground reference(c.sidebar, MakerMotif::leaves, false);
    reference.resize(400, 300);
    EXPECT_EQ(difference(shown, render(reference), host.rect()).pixels, 0);
}

INSTANTIATE_TEST_SUITE_P(MakerDriftTest, NoDriftTest,
                         ::testing::Values(NoDriftCase{"sidebar", true, true, false, false},
                                           NoDriftCase{"motionOff", false, false, false, false},
                                           NoDriftCase{"reduceTransparency", false, true, true, false},
                                           NoDriftCase{"increasedContrast", false, true, false, true}),
                         [](const ::testing::TestParamInfo<NoDriftCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(MakerDriftTest, ADriftThatComesBackAfterReduceTransparencyStartsAnew)
{
    MakerDrift& drift = showMoving();
    runFor(drift, 10s);
    // Reduce transparency removes the drift object entirely, unlike reduce motion, which only
    // pauses it.
    AccessibilitySettings::shared().setReduceTransparency(true);
    EXPECT_EQ(background->drift(), nullptr);
    AccessibilitySettings::shared().setReduceTransparency(false);
    ASSERT_NE(background->drift(), nullptr);
    EXPECT_TRUE(background->drift()->ticking());
    // The drift made when transparency returns starts again at zero seconds instead of resuming at
    // 10 s.
    EXPECT_EQ(background->drift()->seconds(), 0.0);
}

TEST_F(MakerDriftTest, AResizedViewMovesThePetalWithIt)
{
    MakerDrift& drift = showMoving();
    runFor(drift, 10260ms);
    // The resize happens at 10.26 s, where the petal sits at 376, 150 in the 400×300 view.
    window.resize(800, 600);
    flush();
    ASSERT_TRUE(drift.frame().has_value());
    // At 800×600 the same moment gives x = 0.94 × 800 = 752 and y = 600 / 2 = 300, so the frame
    // scales with the view.
    EXPECT_NEAR(drift.frame()->origin.x(), 0.94 * 800, 1e-6);
    EXPECT_NEAR(drift.frame()->origin.y(), 300, 1e-6);
}

TEST_F(MakerDriftTest, EmptyNarrowAndExtremeViewsDriftWithoutFault)
{
    MakerDrift& drift = showMoving();
    // The sizes are empty, narrow, very tall and thin, and very wide and short. Time keeps running
    // across sizes, 10.5 s for each.
    for (const QSize size : {QSize(0, 0), QSize(40, 300), QSize(3, 20000), QSize(20000, 3)}) {
        SCOPED_TRACE(size.width());
        // The background itself is resized here, not the window, so it can take sizes the window
        // would not give it.
        background->resize(size);
        for (int frame = 0; frame < 5; ++frame) {
            runFor(drift, 2100ms);
            flush();
        }
        // A frame may be absent, for example between crossings, so the check applies only when
        // there is one. The petal's top must not pass below the view's height.
        if (drift.frame()) {
            EXPECT_LE(drift.frame()->origin.y(), size.height());
        }
    }
}

} // namespace
