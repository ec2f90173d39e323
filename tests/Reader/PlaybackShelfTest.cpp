#include "PlaybackShelf.h"
#include "Defaults.h"
#include "ReaderPlaybackButton.h"
#include "ReadingPlan.h"
#include "ReadingScrubber.h"
#include "Rehearsal.h"
#include "Session.h"
#include "ShortcutSettings.h"

#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace {

std::string words(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i > 1 ? " w" : "w") + std::to_string(i);
    return text;
}

void prepare(Session& session, const std::string& text)
{
    session.setRehearsal(Rehearsal(ReadingPlan(text, 32)));
}

// A shelf over a real session and shortcut model, shown on the offscreen screen.
class PlaybackShelfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<Defaults>(folder.filePath(QStringLiteral("defaults.json")));
    }

    void build(std::optional<QByteArray> storedBindings = std::nullopt)
    {
        if (storedBindings)
            defaults->setData(ShortcutSettings::storageKey, *storedBindings);
        shortcuts = std::make_unique<ShortcutSettings>(*defaults);
        shelf = std::make_unique<PlaybackShelf>(session, *shortcuts);
        shelf->resize(400, shelf->sizeHint().height());
        shelf->show();
    }

    ReaderPlaybackButton* playback() const
    {
        return shelf->findChild<ReaderPlaybackButton*>(QStringLiteral("toggle-playback"));
    }
    ReaderPlaybackButton* restart() const
    {
        return shelf->findChild<ReaderPlaybackButton*>(QStringLiteral("restart-reading"));
    }
    ReadingScrubber* scrubber() const { return shelf->findChild<ReadingScrubber*>(QStringLiteral("reading-position")); }

    void press(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16)); }

    QTemporaryDir folder;
    std::unique_ptr<Defaults> defaults;
    Session session;
    std::unique_ptr<ShortcutSettings> shortcuts;
    std::unique_ptr<PlaybackShelf> shelf;
};

struct StateCase {
    const char* name;
    std::function<void(Session&)> setUp;
    bool bound;
    bool enabled;
    const char* title;
    const char* symbol;
    const char* playTip;
    const char* restartTip;
};

void PrintTo(const StateCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlaybackShelfStates : public PlaybackShelfTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PlaybackShelfStates, TitleSymbolHelpAndEnablingFollowTheRehearsal)
{
    const StateCase& c = GetParam();
    build(c.bound ? std::optional<QByteArray>(R"({"playback": {"key": "p", "shift": true, "option": false},
                                                 "restart": {"key": "r", "shift": false, "option": true}})")
                  : std::nullopt);
    c.setUp(session); // after building: the shelf follows changes, whoever makes them

    ASSERT_NE(playback(), nullptr);
    ASSERT_NE(restart(), nullptr);
    ASSERT_NE(scrubber(), nullptr);
    EXPECT_EQ(playback()->isEnabled(), c.enabled);
    EXPECT_EQ(restart()->isEnabled(), c.enabled);
    EXPECT_EQ(scrubber()->isEnabled(), c.enabled);
    EXPECT_EQ(playback()->accessibleName(), QString::fromUtf8(c.title));
    EXPECT_EQ(playback()->property("symbol").toString(), QString::fromUtf8(c.symbol));
    EXPECT_EQ(playback()->toolTip(), QString::fromUtf8(c.playTip));
    EXPECT_EQ(restart()->accessibleName(), QStringLiteral("Restart"));
    EXPECT_EQ(restart()->property("symbol").toString(), QStringLiteral("arrow.counterclockwise"));
    EXPECT_EQ(restart()->toolTip(), QString::fromUtf8(c.restartTip));
    EXPECT_TRUE(playback()->shortcut().isEmpty());
    EXPECT_TRUE(restart()->shortcut().isEmpty());
    EXPECT_DOUBLE_EQ(scrubber()->position(), session.rehearsal().progress());
}

const auto nothing = [](Session&) {};
const auto emptyScript = [](Session& s) { prepare(s, " \n\t\n"); };
const auto paused = [](Session& s) { prepare(s, words(64)); };
const auto running = [](Session& s) {
    prepare(s, words(64));
    s.toggleReading();
};
const auto finished = [](Session& s) {
    prepare(s, words(64));
    s.toggleReading();
    s.seekReading(1);
};
const auto pausedHalfway = [](Session& s) {
    prepare(s, words(64));
    s.seekReading(0.5);
};

INSTANTIATE_TEST_SUITE_P(
    Rehearsal, PlaybackShelfStates,
    ::testing::Values(
        StateCase{"NothingPrepared", nothing, false, false, "Play", "play.fill", "Play", "Restart reading"},
        StateCase{"ScriptWithoutWords", emptyScript, false, false, "Play", "play.fill", "Play", "Restart reading"},
        StateCase{"Paused", paused, false, true, "Play", "play.fill", "Play", "Restart reading"},
        StateCase{"PausedHalfway", pausedHalfway, false, true, "Play", "play.fill", "Play", "Restart reading"},
        StateCase{"Running", running, false, true, "Pause", "pause.fill", "Pause", "Restart reading"},
        StateCase{"Finished", finished, false, true, "Replay", "play.fill", "Play", "Restart reading"},
        StateCase{"NothingPreparedBound", nothing, true, false, "Play", "play.fill", "Play (Ctrl+Shift+P)",
                  "Restart reading (Ctrl+Alt+R)"},
        StateCase{"RunningBound", running, true, true, "Pause", "pause.fill", "Pause (Ctrl+Shift+P)",
                  "Restart reading (Ctrl+Alt+R)"},
        StateCase{"FinishedBound", finished, true, true, "Replay", "play.fill", "Play (Ctrl+Shift+P)",
                  "Restart reading (Ctrl+Alt+R)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PlaybackShelfTest, HelpFollowsBindingChanges)
{
    build();
    EXPECT_EQ(playback()->toolTip(), QStringLiteral("Play"));
    ShortcutSettings::Bindings bindings = shortcuts->bindings();
    bindings.insert(QStringLiteral("playback"), ShortcutBinding{QStringLiteral("k"), false, false});
    shortcuts->setBindings(bindings);
    EXPECT_EQ(playback()->toolTip(), QStringLiteral("Play (Ctrl+K)"));
}

TEST_F(PlaybackShelfTest, PlayButtonTogglesAndReplaysFromTheTop)
{
    build();
    prepare(session, words(64));
    press(playback());
    EXPECT_TRUE(session.isReading());
    EXPECT_EQ(playback()->property("symbol").toString(), QStringLiteral("pause.fill"));
    press(playback());
    EXPECT_FALSE(session.isReading());
    EXPECT_EQ(playback()->accessibleName(), QStringLiteral("Play"));

    session.seekReading(1);
    EXPECT_EQ(playback()->accessibleName(), QStringLiteral("Replay"));
    press(playback());
    EXPECT_TRUE(session.isReading());
    EXPECT_EQ(session.rehearsal().passageIndex(), 0);
    EXPECT_DOUBLE_EQ(session.rehearsal().wordsIntoPassage(), 0);
}

TEST_F(PlaybackShelfTest, DisabledControlsDoNothingBeforeAnythingIsPrepared)
{
    build();
    QSignalSpy changes(&session, &Session::rehearsalChanged);
    QSignalSpy scrubbing(&session, &Session::scrubbingChanged);
    press(playback());
    press(restart());
    QTest::mouseClick(scrubber(), Qt::LeftButton, Qt::NoModifier, QPoint(scrubber()->width() / 2, 10));
    QTest::keyClick(scrubber(), Qt::Key_Right);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(scrubbing.count(), 0);
    EXPECT_EQ(scrubber()->value(), 0);
}

struct RestartCase {
    const char* name;
    std::function<void(Session&)> setUp;
};

void PrintTo(const RestartCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlaybackShelfRestart : public PlaybackShelfTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(PlaybackShelfRestart, RewindsToTheFirstPassageStopped)
{
    build();
    GetParam().setUp(session);
    press(restart());
    const Rehearsal& r = session.rehearsal();
    EXPECT_EQ(r.passageIndex(), 0);
    EXPECT_DOUBLE_EQ(r.wordsIntoPassage(), 0);
    EXPECT_FALSE(r.running());
    EXPECT_FALSE(r.finished());
    EXPECT_FALSE(session.isReading());
    EXPECT_EQ(playback()->accessibleName(), QStringLiteral("Play"));
    EXPECT_EQ(scrubber()->value(), 0);
}

INSTANTIATE_TEST_SUITE_P(From, PlaybackShelfRestart,
                         ::testing::Values(RestartCase{"ReadingHalfway",
                                                       [](Session& s) {
                                                           pausedHalfway(s);
                                                           s.toggleReading();
                                                       }},
                                           RestartCase{"Finished", finished},
                                           RestartCase{"PausedHalfway", pausedHalfway}),
                         [](const auto& row) { return std::string(row.param.name); });

struct DragCase {
    const char* name;
    bool readingBefore;
};

void PrintTo(const DragCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlaybackShelfDrag : public PlaybackShelfTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(PlaybackShelfDrag, PausesDuringTheDragAndResumesOnlyIfItRan)
{
    build();
    prepare(session, words(100));
    if (GetParam().readingBefore)
        session.toggleReading();
    ReadingScrubber* slider = scrubber();
    const int y = slider->height() / 2;
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 4, y));
    EXPECT_TRUE(session.scrubbing());
    EXPECT_FALSE(session.isReading());
    QMouseEvent move(QEvent::MouseMove, QPointF(slider->width() * 3 / 4, y),
                     slider->mapToGlobal(QPointF(slider->width() * 3 / 4, y)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(slider, &move);
    const double moved = session.rehearsal().progress();
    EXPECT_GT(moved, 0.5);
    EXPECT_NEAR(slider->value() / double(ReadingScrubber::resolution), moved, 1e-4);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() * 3 / 4, y));
    EXPECT_FALSE(session.scrubbing());
    EXPECT_EQ(session.isReading(), GetParam().readingBefore);
    EXPECT_DOUBLE_EQ(session.rehearsal().progress(), moved);
}

INSTANTIATE_TEST_SUITE_P(Scrubbing, PlaybackShelfDrag,
                         ::testing::Values(DragCase{"WhileReading", true}, DragCase{"WhilePaused", false}),
                         [](const auto& row) { return std::string(row.param.name); });

struct InterruptCase {
    const char* name;
    std::function<void(PlaybackShelf&, Session&)> interrupt;
};

void PrintTo(const InterruptCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlaybackShelfInterruptedDrag : public PlaybackShelfTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(PlaybackShelfInterruptedDrag, EndsScrubbingOnceAndIgnoresTheRelease)
{
    build();
    prepare(session, words(100));
    ReadingScrubber* slider = scrubber();
    const QPoint middle(slider->width() / 2, slider->height() / 2);
    QSignalSpy scrubbing(&session, &Session::scrubbingChanged);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, middle);
    ASSERT_TRUE(session.scrubbing());

    GetParam().interrupt(*shelf, session);
    EXPECT_FALSE(session.scrubbing());
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_EQ(scrubbing.count(), 2) << "one begin, one end";
}

INSTANTIATE_TEST_SUITE_P(Drag, PlaybackShelfInterruptedDrag,
                         ::testing::Values(InterruptCase{"ShelfHidden",
                                                         [](PlaybackShelf& shelf, Session&) { shelf.hide(); }},
                                           InterruptCase{"ScriptWithoutWordsPrepared",
                                                         [](PlaybackShelf&, Session& s) { prepare(s, "\n\n"); }}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PlaybackShelfTest, KeyStepWhileReadingSeeksAndKeepsReading)
{
    build();
    prepare(session, words(100));
    session.toggleReading();
    QSignalSpy scrubbing(&session, &Session::scrubbingChanged);
    QTest::keyClick(scrubber(), Qt::Key_Right);
    EXPECT_EQ(scrubbing.count(), 2) << "begin and end around the single step";
    EXPECT_TRUE(session.isReading());
    EXPECT_NEAR(session.rehearsal().progress(), ReadingScrubber::keyStep, 1e-9);
}

TEST_F(PlaybackShelfTest, FollowingTheReadingNeverSeeks)
{
    build();
    prepare(session, words(300));
    session.toggleReading();
    QSignalSpy scrubbing(&session, &Session::scrubbingChanged);
    QSignalSpy reading(&session, &Session::isReadingChanged);

    Rehearsal expected = session.rehearsal();
    for (int frame = 0; frame < 120; ++frame) {
        expected.elapse(1.0 / 60, 140);
        session.advanceReading(1.0 / 60, 140);
        ASSERT_TRUE(session.rehearsal() == expected) << "frame " << frame << " moved by anything but the advance";
        ASSERT_EQ(scrubber()->value(),
                  static_cast<int>(std::lround(expected.progress() * ReadingScrubber::resolution)));
    }
    EXPECT_GT(session.rehearsal().progress(), 0);
    EXPECT_EQ(scrubbing.count(), 0);
    EXPECT_EQ(reading.count(), 0);
    EXPECT_TRUE(session.isReading());
}

TEST_F(PlaybackShelfTest, RowGeometry)
{
    build();
    EXPECT_EQ(shelf->height(), 32 + 2 * 6);
    EXPECT_EQ(playback()->size(), QSize(32, 32));
    EXPECT_EQ(restart()->size(), QSize(32, 32));
    EXPECT_EQ(playback()->geometry().left(), 10);
    EXPECT_EQ(restart()->geometry().left(), 10 + 32 + 8);
    EXPECT_EQ(scrubber()->geometry().left(), 10 + 32 + 8 + 32 + 8);
    EXPECT_EQ(scrubber()->geometry().right(), 400 - 10 - 1) << "the slider takes the rest of the row";
    EXPECT_EQ(shelf->minimumSizeHint().width(), 10 + 32 + 8 + 32 + 8 + 40 + 10);
    EXPECT_EQ(playback()->geometry().center().y(), scrubber()->geometry().center().y());
}

// The whole button fades: the fill's alpha shows the button's opacity.
TEST(ReaderPlaybackButtonLook, OpacityOfTheWholeButton)
{
    struct Row {
        bool enabled;
        bool pressed;
        double opacity;
    };
    const Row rows[] = {{true, false, 1.0}, {true, true, 0.8}, {false, false, 0.45}, {false, true, 0.45}};
    for (const Row& row : rows) {
        EXPECT_DOUBLE_EQ(ReaderPlaybackButton::opacity(row.enabled, row.pressed), row.opacity);
        ReaderPlaybackButton button(true);
        button.setSymbol(QStringLiteral("play.fill"));
        button.setEnabled(row.enabled);
        button.setDown(row.pressed);
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_NEAR(qAlpha(image.pixel(16, 3)), 255 * row.opacity, 2) << row.enabled << row.pressed;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corners outside the rounded square stay clear";
    }
}

TEST(ReaderPlaybackButtonLook, PressAndReleaseShowThePressedOpacityAndClick)
{
    ReaderPlaybackButton button(false);
    button.show();
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16));
    EXPECT_TRUE(button.isDown());
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16));
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(clicks.count(), 1);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_EQ(clicks.count(), 1) << "the corner outside the rounded square is not clickable";
}

} // namespace
