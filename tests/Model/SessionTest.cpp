/*
 * Tests how a Session tells its observers about changes: which operations emit which change
 * signals, how many times, and what an observer reads from the session while a signal is being
 * delivered. The helpers build scripts from numbered words. SessionObserver connects to six
 * Session signals and stores a Snapshot of the public getters at each emission. Parameterized
 * suites pair a setup lambda, run before anything listens, with an operation and its expected
 * signal counts. Other suites cover titles and plans on prepare, dragging with a later resume,
 * frames delivered in a batch, catch-up callbacks tied to an owner QObject, observers that change
 * the session themselves, opened, and the sidebar under the process-wide Reduce Motion setting.
 */
#include "Session.h"
#include "AccessibilitySettings.h"
#include "Rehearsal.h"
#include "Script.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Joins "w1" through "w<count>" with single spaces, so words(3) is "w1 w2 w3". Every word is
// distinct, which makes word counts in a plan easy to check.
QString words(int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << QStringLiteral("w%1").arg(i);
    return list.join(QLatin1Char(' '));
}

// Wraps the title and body in a Script and hands it to Session::prepare, the only way these tests
// load text.
void prepare(Session& session, const QString& title, const QString& body)
{
    const Script script(title, body);
    session.prepare(script);
}

// Sixty-four words fill exactly two of the 32-word passages that prepare builds, as the plan test
// further down checks.
void prepareTalk(Session& session)
{
    prepare(session, QStringLiteral("Talk"), words(64));
}

// What an observer sees of the session at the moment a signal reaches it.
struct Snapshot {
    // Name of the signal whose delivery produced this snapshot. sameSessionAs ignores it.
    std::string signal;
    bool isReading;
    QString state;
    bool running;
    bool scrubbing;
    QString title;

    // Compares everything but the signal name, so a snapshot taken inside a handler can be checked
    // against one taken after the operation has returned.
    bool sameSessionAs(const Snapshot& other) const
    {
        return isReading == other.isReading && state == other.state && running == other.running
               && scrubbing == other.scrubbing && title == other.title;
    }
};

// Reads the session only through its public getters, the same view any connected observer has.
Snapshot snapshot(const Session& session, std::string signal)
{
    return {std::move(signal),   session.isReading(), session.state(), session.rehearsal().running(),
            session.scrubbing(), session.title()};
}

// Counts every signal of a session and records what observers read when it fired.
class SessionObserver {
public:
    // Every connection uses the session as its context object, and the handlers run in the order
    // the signals are emitted.
    explicit SessionObserver(Session& session)
        : session_(session)
    {
        watch(&Session::rehearsalChanged, "rehearsal");
        watch(&Session::isReadingChanged, "isReading");
        watch(&Session::titleChanged, "title");
        watch(&Session::openedChanged, "opened");
        watch(&Session::sidebarVisibleChanged, "sidebarVisible");
        watch(&Session::scrubbingChanged, "scrubbing");
    }

    // Linear count over every recorded snapshot with that name. A name that never fired gives
    // zero.
    int count(const std::string& signal) const
    {
        int n = 0;
        for (const auto& seen : seen_)
            n += seen.signal == signal ? 1 : 0;
        return n;
    }
    const std::vector<Snapshot>& seen() const { return seen_; }
    void clear() { seen_.clear(); }

private:
    // A template, so signals with different argument lists can share one helper. The lambda takes
    // no arguments, which Qt accepts for any signal.
    template <typename Signal>
    void watch(Signal signal, const char* name)
    {
        QObject::connect(&session_, signal, &session_, [this, name] { seen_.push_back(snapshot(session_, name)); });
    }

    Session& session_;
    // One entry per emission, in delivery order.
    std::vector<Snapshot> seen_;
};

// --- the state before any script ------------------------------------------------

TEST(SessionInitialTest, StartsWithNothingPrepared)
{
    // A fresh session has the default title, no current passage, an empty plan and a visible
    // sidebar.
    Session session;
    EXPECT_EQ(session.title(), QStringLiteral("Reader"));
    EXPECT_EQ(session.state(), QStringLiteral("Paused"));
    EXPECT_EQ(session.rehearsal().current(), nullptr);
    EXPECT_EQ(session.rehearsal().plan().wordCount(), 0);
    EXPECT_FALSE(session.isReading());
    EXPECT_FALSE(session.opened());
    EXPECT_TRUE(session.sidebarVisible());
    EXPECT_FALSE(session.scrubbing());
    // The default rehearsal equals one built from an empty text with 32-word passages, the same
    // passage size prepare uses.
    EXPECT_EQ(session.rehearsal(), Rehearsal(ReadingPlan("", 32)));
}

TEST(SessionInitialTest, ToggleWithNothingPreparedChangesNothingVisible)
{
    Session session;
    // A copy taken before the toggle, so a value comparison shows the rehearsal did not change.
    const Rehearsal before = session.rehearsal();
    SessionObserver observer(session);
    session.toggleReading();
    EXPECT_EQ(session.rehearsal(), before);
    EXPECT_EQ(session.state(), QStringLiteral("Paused"));
    EXPECT_FALSE(session.isReading());
    // An in-place change announces itself even when it changed nothing.
    EXPECT_EQ(observer.count("rehearsal"), 1);
    EXPECT_EQ(observer.count("isReading"), 0);
}

// --- which operations notify, how often, and what observers read ----------------

struct Counts {
    // Expected emissions per signal. Aggregate initialization fills these fields in order, so {1,
    // 0, 1, 0} means one rehearsal change and one title change.
    int rehearsal = 0;
    int isReading = 0;
    int title = 0;
    int scrubbing = 0;
};

// setup runs before the observer connects, so its own signals are never counted. stateAfter is
// compared with state() as Latin-1 text.
struct OperationCase {
    const char* name;
    std::function<void(Session&)> setup;
    std::function<void(Session&)> operation;
    Counts expected;
    const char* stateAfter;
    bool scrubbingAfter = false;
};

// Google Test prints a parameter in failure messages. Only the name is printed because the
// std::function members cannot be.
void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

class SessionNotificationTest : public ::testing::TestWithParam<OperationCase> {};

TEST_P(SessionNotificationTest, NotifiesAsExpectedWithEveryValueAlreadyNew)
{
    const auto& c = GetParam();
    Session session;
    // Builds the starting state without any observer attached.
    c.setup(session);
    SessionObserver observer(session);
    c.operation(session);

    EXPECT_EQ(observer.count("rehearsal"), c.expected.rehearsal);
    EXPECT_EQ(observer.count("isReading"), c.expected.isReading);
    EXPECT_EQ(observer.count("title"), c.expected.title);
    EXPECT_EQ(observer.count("scrubbing"), c.expected.scrubbing);
    // None of these operations touch opened or the sidebar, so any emission of those signals is a
    // failure.
    EXPECT_EQ(observer.count("opened"), 0);
    EXPECT_EQ(observer.count("sidebarVisible"), 0);

    EXPECT_EQ(session.state(), QString::fromLatin1(c.stateAfter));
    // isReading must always mirror rehearsal().running(), whatever the operation did.
    EXPECT_EQ(session.isReading(), session.rehearsal().running());
    EXPECT_EQ(session.scrubbing(), c.scrubbingAfter);
    // Every recorded snapshot must equal the final state. This shows the session finished all its
    // updates before emitting anything, so no observer sees a half-changed session.
    const Snapshot after = snapshot(session, "after");
    for (const auto& seen : observer.seen())
        EXPECT_TRUE(seen.sameSessionAs(after)) << seen.signal << " fired before the session was consistent: isReading "
                                               << seen.isReading << ", state " << seen.state.toStdString();
}

// Shared setups: nothing, a prepared talk, that talk reading, and that talk being dragged while
// reading.
auto nothing = [](Session&) {};
auto talk = [](Session& s) { prepareTalk(s); };
auto reading = [](Session& s) {
    prepareTalk(s);
    s.toggleReading();
};
// One frame of reading moves the position, then the drag pauses the reading and remembers to
// resume it when the drag ends.
auto readingDrag = [](Session& s) {
    reading(s);
    s.advanceReading(1.0 / 60.0, 140);
    s.beginScrubbing();
};
// A one-word script read to its end.
auto finished = [](Session& s) {
    prepare(s, QStringLiteral("Short"), QStringLiteral("one"));
    s.toggleReading();
    s.advanceReading(0.09, 400);
    s.advanceReading(0.09, 400);
};

// In-place operations (pause, advance, an unmoved seek) always emit rehearsalChanged, even when
// nothing changed. Assignment and prepare emit only on a real difference, and isReading and title
// emit only when their value changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionNotificationTest,
    ::testing::Values(
        OperationCase{"FirstPrepare", nothing, talk, {1, 0, 1, 0}, "Paused"},
        OperationCase{"PrepareSameScriptAgainIsSilent", talk, talk, {0, 0, 0, 0}, "Paused"},
        OperationCase{"PrepareWhileReadingStops", reading, talk, {1, 1, 0, 0}, "Paused"},
        // The drag ends and would resume, but the new rehearsal is stopped: isReading
        // never really changed, so its observers hear nothing.
        OperationCase{"PrepareDuringDragEndsIt", readingDrag,
                      [](Session& s) { prepare(s, QStringLiteral("Other"), words(3)); }, {1, 0, 1, 1}, "Paused"},
        OperationCase{"ToggleStarts", talk, [](Session& s) { s.toggleReading(); }, {1, 1, 0, 0}, "Reading"},
        OperationCase{"TogglePauses", reading, [](Session& s) { s.toggleReading(); }, {1, 1, 0, 0}, "Paused"},
        OperationCase{"ToggleFinishedRestarts", finished, [](Session& s) { s.toggleReading(); }, {1, 1, 0, 0},
                      "Reading"},
        OperationCase{"PauseWhenPausedStillNotifies", talk, [](Session& s) { s.pauseReading(); }, {1, 0, 0, 0},
                      "Paused"},
        OperationCase{"AdvanceWhileStoppedStillNotifies", talk,
                      [](Session& s) { s.advanceReading(1.0 / 60.0, 140); }, {1, 0, 0, 0}, "Paused"},
        OperationCase{"AdvanceWhileReading", reading, [](Session& s) { s.advanceReading(1.0 / 60.0, 140); },
                      {1, 0, 0, 0}, "Reading"},
        OperationCase{"LongStepStopsReading", reading, [](Session& s) { s.advanceReading(0.5, 140); },
                      {1, 1, 0, 0}, "Paused"},
        OperationCase{"LastWordFinishes",
                      [](Session& s) {
                          // The setup stops one frame short of the end, so the operation's frame
                          // is the one that reaches Complete and stops reading. That gives one
                          // isReading change.
                          prepare(s, QStringLiteral("Short"), QStringLiteral("one"));
                          s.toggleReading();
                          s.advanceReading(0.09, 400);
                      },
                      [](Session& s) { s.advanceReading(0.09, 400); }, {1, 1, 0, 0}, "Complete"},
        OperationCase{"BeginDragWhileReading", reading, [](Session& s) { s.beginScrubbing(); }, {1, 1, 0, 1},
                      "Paused", true},
        OperationCase{"BeginDragTwiceIsSilent", readingDrag, [](Session& s) { s.beginScrubbing(); },
                      {0, 0, 0, 0}, "Paused", true},
        OperationCase{"EndDragResumes", readingDrag, [](Session& s) { s.endScrubbing(); }, {1, 1, 0, 1},
                      "Reading"},
        OperationCase{"EndWithoutBeginIsSilent", reading, [](Session& s) { s.endScrubbing(); }, {0, 0, 0, 0},
                      "Reading"},
        OperationCase{"EndDragBegunWhileStopped",
                      [](Session& s) {
                          // A drag begun while stopped records no resume, so ending it changes
                          // only scrubbing.
                          prepareTalk(s);
                          s.beginScrubbing();
                      },
                      [](Session& s) { s.endScrubbing(); }, {0, 0, 0, 1}, "Paused"},
        OperationCase{"PauseDuringDragCancelsResume",
                      [](Session& s) {
                          // Pausing during the drag cancels the pending resume, so the later end
                          // neither starts reading nor moves the rehearsal.
                          readingDrag(s);
                          s.pauseReading();
                      },
                      [](Session& s) { s.endScrubbing(); }, {0, 0, 0, 1}, "Paused"},
        OperationCase{"DragEndedAtTheEndStaysComplete",
                      [](Session& s) {
                          // Seeking to 1.0 during the drag leaves the position at the end. Ending
                          // the drag emits rehearsalChanged, but reading does not restart, so
                          // isReading stays false.
                          readingDrag(s);
                          s.seekReading(1.0);
                      },
                      [](Session& s) { s.endScrubbing(); }, {1, 0, 0, 1}, "Complete"},
        OperationCase{"SeekThatChangesNothingStillNotifies", talk,
                      [](Session& s) { s.seekReading(std::numeric_limits<double>::quiet_NaN()); }, {1, 0, 0, 0},
                      "Paused"},
        OperationCase{"SeekToTheEndWhileReading", reading, [](Session& s) { s.seekReading(1.0); }, {1, 1, 0, 0},
                      "Complete"},
        OperationCase{"RewindWhileReading", reading, [](Session& s) { s.rewindReading(); }, {1, 1, 0, 0},
                      "Paused"},
        OperationCase{"ChangeInPlaceThatStarts", talk,
                      [](Session& s) { s.changeRehearsal([](Rehearsal& r) { r.resume(); }); }, {1, 1, 0, 0},
                      "Reading"},
        OperationCase{"AssignEqualRehearsalIsSilent", talk,
                      [](Session& s) { s.setRehearsal(s.rehearsal()); }, {0, 0, 0, 0}, "Paused"},
        // Equal by value though built anew: the plans compare by content.
        OperationCase{"AssignRebuiltEqualRehearsalIsSilent", talk,
                      [](Session& s) {
                          // Builds the same UTF-8 body and passage size that prepareTalk produces,
                          // but as a new object, so only a value comparison can match it.
                          const QByteArray body = words(64).toUtf8();
                          s.setRehearsal(Rehearsal(ReadingPlan(body.toStdString(), 32)));
                      },
                      {0, 0, 0, 0}, "Paused"},
        OperationCase{"AssignMovedRehearsal", talk,
                      [](Session& s) {
                          // A copy moved halfway differs only in position, so assigning it emits
                          // rehearsalChanged and nothing else.
                          Rehearsal moved = s.rehearsal();
                          moved.seek(0.5);
                          s.setRehearsal(moved);
                      },
                      {1, 0, 0, 0}, "Paused"},
        OperationCase{"AssignRunningRehearsal", talk,
                      [](Session& s) {
                          // A toggled copy is running, so assigning it flips isReading and the
                          // state becomes Reading.
                          Rehearsal running = s.rehearsal();
                          running.toggle();
                          s.setRehearsal(running);
                      },
                      {1, 1, 0, 0}, "Reading"},
        OperationCase{"AssignOtherPlan", talk,
                      [](Session& s) { s.setRehearsal(Rehearsal(ReadingPlan("other words", 32))); }, {1, 0, 0, 0},
                      "Paused"}),
    [](const auto& param) { return std::string(param.param.name); });

// --- prepare ------------------------------------------------------------------

struct TitleCase {
    // scriptTitle goes into the Script, and expected is both the resulting title() and the
    // argument of the single titleChanged.
    const char* name;
    QString scriptTitle;
    QString expected;
};

void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << c.name;
}

class SessionPrepareTitleTest : public ::testing::TestWithParam<TitleCase> {};

// Starting from the default title, each case must produce exactly one titleChanged, because none
// of the expected titles equals the default.
TEST_P(SessionPrepareTitleTest, TakesTheTitleOnlyReplacingAnEmptyOne)
{
    Session session;
    QSignalSpy titles(&session, &Session::titleChanged);
    prepare(session, GetParam().scriptTitle, words(3));
    EXPECT_EQ(session.title(), GetParam().expected);
    ASSERT_EQ(titles.count(), 1);
    EXPECT_EQ(titles.at(0).at(0).toString(), GetParam().expected);
}

// Only an empty title is replaced. A lone space and padded titles are kept without trimming.
INSTANTIATE_TEST_SUITE_P(Cases, SessionPrepareTitleTest,
                         ::testing::Values(TitleCase{"Empty", QString(), QStringLiteral("Untitled script")},
                                           TitleCase{"OneSpace", QStringLiteral(" "), QStringLiteral(" ")},
                                           TitleCase{"Plain", QStringLiteral("Keynote"), QStringLiteral("Keynote")},
                                           TitleCase{"PaddedKeptAsIs", QStringLiteral("  Keynote "),
                                                     QStringLiteral("  Keynote ")}),
                         [](const auto& param) { return std::string(param.param.name); });

// "Reader" equals the default title, so preparing with it leaves the title unchanged and emits
// nothing.
TEST(SessionPrepareTest, TitleEqualToTheCurrentOneIsNotAnnounced)
{
    Session session;
    QSignalSpy titles(&session, &Session::titleChanged);
    prepare(session, QStringLiteral("Reader"), words(3));
    EXPECT_EQ(titles.count(), 0);
}

// Seventy words, then a CRLF, a line of three non-ASCII words and two blank lines.
TEST(SessionPrepareTest, BuildsThePlanFromTheBodyAsUtf8InPassagesOf32Words)
{
    Session session;
    // Checks that the source text keeps the raw UTF-8 bytes, line breaks included.
    const QString body = words(70) + QStringLiteral("\r\nGrüße aus 東京\n\n");
    prepare(session, QStringLiteral("Talk"), body);

    const ReadingPlan& plan = session.rehearsal().plan();
    EXPECT_EQ(plan.sourceText(), body.toUtf8().toStdString());
    // The 70 words split into 32, 32 and 6, and the text after the line break starts a fourth
    // passage. The trailing blank lines add no passage, and the total is 70 + 3 = 73 words.
    ASSERT_EQ(plan.passages().size(), 4u);
    EXPECT_EQ(plan.passages()[0].wordCount, 32);
    EXPECT_EQ(plan.passages()[2].wordCount, 6);
    EXPECT_EQ(plan.passages()[3].text, std::string("Grüße aus 東京"));
    EXPECT_EQ(plan.wordCount(), 73);
    EXPECT_EQ(session.rehearsal().passageIndex(), 0);
    EXPECT_EQ(session.rehearsal().wordsIntoPassage(), 0.0);
}

// Preparing during a drag ends the drag, stops reading and resets the position to the start of the
// first passage.
TEST(SessionPrepareTest, DuringADragEndsItAndForgetsTheResume)
{
    Session session;
    readingDrag(session);
    prepareTalk(session);
    EXPECT_FALSE(session.scrubbing());
    EXPECT_FALSE(session.isReading());
    EXPECT_EQ(session.rehearsal().passageIndex(), 0);
    EXPECT_EQ(session.rehearsal().wordsIntoPassage(), 0.0);

    // Nothing of the old drag is left to resume a later one.
    session.beginScrubbing();
    // A fresh begin and end pair must not pick up the resume the interrupted drag had recorded.
    session.endScrubbing();
    EXPECT_FALSE(session.isReading());
}

TEST(SessionPrepareTest, WhileReadingStartsOverStopped)
{
    Session session;
    reading(session);
    // 600 frames of 1/60 s are ten seconds of reading, enough for the position to leave the first
    // passage, which the assert requires.
    for (int i = 0; i < 600; ++i)
        session.advanceReading(1.0 / 60.0, 400);
    ASSERT_GT(session.rehearsal().passageIndex(), 0);
    prepareTalk(session);
    // Preparing the same script again still resets a moved position: the result equals a freshly
    // built rehearsal.
    EXPECT_EQ(session.rehearsal(), Rehearsal(ReadingPlan(words(64).toStdString(), 32)));
    EXPECT_FALSE(session.isReading());
}

TEST(SessionPrepareTest, ThePlanIsKeptThroughSeekingScrubbingAndReading)
{
    // Views tell plans apart by identity; only a prepare makes a new one.
    Session session;
    prepareTalk(session);
    // Holds the shared pointer so the comparisons below test identity, not content.
    const std::shared_ptr<const ReadingPlan> plan = session.rehearsal().sharedPlan();
    session.toggleReading();
    session.advanceReading(1.0 / 60.0, 140);
    session.beginScrubbing();
    session.seekReading(0.6);
    session.endScrubbing();
    session.rewindReading();
    EXPECT_EQ(session.rehearsal().sharedPlan(), plan);
    // A 65-word body differs from the old one, so this prepare must build a new plan object.
    prepare(session, QStringLiteral("Talk"), words(65));
    EXPECT_NE(session.rehearsal().sharedPlan(), plan);
}

// --- dragging the position -------------------------------------------------------

TEST(SessionScrubbingTest, TwoBeginsAndOneEndResumeOnce)
{
    Session session;
    reading(session);
    QSignalSpy isReading(&session, &Session::isReadingChanged);
    // A second begin while already dragging must not overwrite the resume recorded by the first.
    session.beginScrubbing();
    session.beginScrubbing();
    session.seekReading(0.25);
    session.endScrubbing();
    EXPECT_TRUE(session.isReading());
    EXPECT_FALSE(session.scrubbing());
    EXPECT_NEAR(session.rehearsal().progress(), 0.25, 1e-12);
    // The only isReading changes are the pause at the first begin and the resume at the single
    // end.
    ASSERT_EQ(isReading.count(), 2);
    EXPECT_FALSE(isReading.at(0).at(0).toBool());
    EXPECT_TRUE(isReading.at(1).at(0).toBool());

    // The resume is spent: a second end does nothing.
    session.pauseReading();
    session.endScrubbing();
    EXPECT_FALSE(session.isReading());
}

TEST(SessionScrubbingTest, LongStepStopsReadingWithoutMoving)
{
    Session session;
    reading(session);
    session.advanceReading(1.0 / 60.0, 140);
    // Exact equality is intended: a step long enough to stop reading must not move the position at
    // all.
    const double before = session.rehearsal().wordsIntoPassage();
    session.advanceReading(0.5, 140);
    EXPECT_FALSE(session.isReading());
    EXPECT_EQ(session.state(), QStringLiteral("Paused"));
    EXPECT_EQ(session.rehearsal().wordsIntoPassage(), before);
}

// --- frames delivered late, in a batch ---------------------------------------------

struct BatchCase {
    // seconds is the length of each frame and frames is how many arrive. Both sessions get
    // identical inputs.
    const char* name;
    double seconds;
    int frames;
    double wordsPerMinute;
};

class SessionBatchTest : public ::testing::TestWithParam<BatchCase> {};

// A clock that slept through frames hands them on at once: the rehearsal ends
// where the same frames one by one would leave it, and observers hear once.
TEST_P(SessionBatchTest, ABatchOfFramesReadsAsTheFramesOneByOne)
{
    const BatchCase& c = GetParam();
    Session oneByOne;
    reading(oneByOne);
    for (int i = 0; i < c.frames; ++i)
        oneByOne.advanceReading(c.seconds, c.wordsPerMinute);

    Session batched;
    reading(batched);
    SessionObserver observer(batched);
    // The third argument delivers all the frames in one call. It must match the same frames
    // delivered one at a time, including a frame that stops reading part way through.
    batched.advanceReading(c.seconds, c.wordsPerMinute, c.frames);
    EXPECT_EQ(batched.rehearsal(), oneByOne.rehearsal());
    EXPECT_EQ(batched.state(), oneByOne.state());
    // A batch produces a single rehearsalChanged, however many frames it holds.
    EXPECT_EQ(observer.count("rehearsal"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionBatchTest,
                         ::testing::Values(BatchCase{"WithinAPassage", 1.0 / 60.0, 9, 140},
                                           BatchCase{"IntoTheNextPassage", 1.0 / 60.0, 700, 400},
                                           BatchCase{"PastTheEnd", 1.0 / 60.0, 2000, 400},
                                           BatchCase{"AStallStopsTheRest", 0.1, 3, 140}),
                         [](const auto& param) { return std::string(param.param.name); });

struct CatchUpCase {
    const char* name;
    // The operation is applied both to the caught-up session and to the reference session.
    std::function<void(Session&)> operation;
};

class SessionCatchUpTest : public ::testing::TestWithParam<CatchUpCase> {};

// What a sleeping clock owes is delivered before any operation, and before a
// reader asks, so each sees the position as if every frame had come.
TEST_P(SessionCatchUpTest, OwedFramesComeFirstAndOnce)
{
    Session session;
    reading(session);
    // Owner of the catch-up callback, so clearCatchUp can name which callback to drop.
    QObject clock;
    int owed = 10;
    int calls = 0;
    std::vector<bool> runningWhenCalled;
    // The callback delivers ten owed frames through advanceReading. runningWhenCalled records
    // whether the session was still reading at that moment, before the operation acted.
    session.setCatchUp(&clock, [&] {
        ++calls;
        runningWhenCalled.push_back(session.rehearsal().running());
        // Its own delivery is an operation too: it must not ask again.
        session.advanceReading(1.0 / 60.0, 140, owed);
        owed = 0;
    });
    Session expected;
    reading(expected);
    // The reference session gets the same ten frames explicitly and then the operation, the order
    // the caught-up session must reproduce.
    expected.advanceReading(1.0 / 60.0, 140, 10);
    GetParam().operation(expected);

    GetParam().operation(session);
    // Exactly one call, made while still reading, shows the callback runs before the operation and
    // that its own advanceReading does not trigger it again.
    EXPECT_EQ(runningWhenCalled, std::vector<bool>{true});
    EXPECT_EQ(session.rehearsal(), expected.rehearsal());
    EXPECT_EQ(session.state(), expected.state());

    // Nothing more owed, and a clock that went away is never asked.
    session.clearCatchUp(&clock);
    session.pauseReading();
    EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Operations, SessionCatchUpTest,
                         ::testing::Values(CatchUpCase{"Pause", [](Session& s) { s.pauseReading(); }},
                                           CatchUpCase{"Toggle", [](Session& s) { s.toggleReading(); }},
                                           CatchUpCase{"Seek", [](Session& s) { s.seekReading(0.75); }},
                                           CatchUpCase{"Rewind", [](Session& s) { s.rewindReading(); }},
                                           CatchUpCase{"BeginScrubbing", [](Session& s) { s.beginScrubbing(); }},
                                           CatchUpCase{"Advance",
                                                       [](Session& s) { s.advanceReading(1.0 / 60.0, 140); }},
                                           CatchUpCase{"ReaderOpened", [](Session& s) { s.setOpened(true); }},
                                           CatchUpCase{"AReaderAsks", [](Session& s) { s.catchUp(); }}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SessionCatchUpOwnerTest, AnOwnerThatGoesAwayIsNeverAskedAgain)
{
    Session session;
    reading(session);
    int calls = 0;
    auto owner = std::make_unique<QObject>();
    // Both callbacks capture calls by reference. A second setCatchUp with the same owner replaces
    // the first, so only the +100 runs.
    session.setCatchUp(owner.get(), [&calls] { ++calls; });
    session.setCatchUp(owner.get(), [&calls] { calls += 100; }); // replaces the first
    session.pauseReading();
    EXPECT_EQ(calls, 100);
    // Destroying the owner drops its callback: neither the later operation nor an explicit catchUp
    // reaches it.
    owner.reset();
    session.toggleReading();
    session.catchUp();
    EXPECT_EQ(calls, 100);
}

// --- observers that change the session themselves --------------------------------

TEST(SessionReentryTest, ObserverThatPausesFromItsHandlerLeavesEverySignalTrue)
{
    Session session;
    prepareTalk(session);
    // A view that refuses to read: it pauses whenever it sees reading start.
    QObject::connect(&session, &Session::rehearsalChanged, &session, [&session] {
        if (session.rehearsal().running())
            session.pauseReading();
    });
    std::vector<std::pair<bool, bool>> heard; // (argument, isReading() at that moment)
    // Each isReadingChanged records its argument together with the value isReading() returns at
    // delivery.
    QObject::connect(&session, &Session::isReadingChanged, &session,
                     [&](bool value) { heard.emplace_back(value, session.isReading()); });

    session.toggleReading();

    // The handler's pause must win, and every announced value must still be true when it is
    // delivered.
    EXPECT_FALSE(session.isReading());
    for (const auto& [argument, current] : heard)
        EXPECT_EQ(argument, current);
    // The session may emit no isReading change at all. If it emits any, the last one must match
    // the final value.
    if (!heard.empty()) {
        EXPECT_EQ(heard.back().first, session.isReading());
    }
}

// --- opened and the sidebar -------------------------------------------------------

TEST(SessionOpenedTest, AnnouncesOnlyRealChanges)
{
    // A fresh session is not opened, so setting false first emits nothing, and the repeated true
    // emits once.
    Session session;
    QSignalSpy opened(&session, &Session::openedChanged);
    session.setOpened(false);
    session.setOpened(true);
    session.setOpened(true);
    session.setOpened(false);
    ASSERT_EQ(opened.count(), 2);
    EXPECT_TRUE(opened.at(0).at(0).toBool());
    EXPECT_FALSE(opened.at(1).at(0).toBool());
}

struct SidebarCase {
    const char* name;
    bool reduceMotion;
    // expectedSignals is zero or one. expectedAnimated is the second argument of
    // sidebarVisibleChanged.
    bool animatedWay; // setSidebarVisible rather than assignSidebarVisible
    bool visible;
    int expectedSignals;
    bool expectedAnimated;
};

void PrintTo(const SidebarCase& c, std::ostream* os)
{
    *os << c.name;
}

// The accessibility settings are one per process: leave Reduce Motion off.
class ReduceMotionTest : public ::testing::Test {
protected:
    // The settings object is shared by the whole process, so every test of this fixture puts
    // Reduce Motion back off for the tests after it.
    void TearDown() override { AccessibilitySettings::shared().setReduceMotion(false); }
};

// Combines the resetting fixture with a parameter interface so TEST_P cases get the same TearDown.
class SessionSidebarTest : public ReduceMotionTest, public ::testing::WithParamInterface<SidebarCase> {};

// The sidebar starts visible, so showing it is silent. The change is announced as animated only
// through setSidebarVisible with Reduce Motion off. assignSidebarVisible always announces it
// without animation.
TEST_P(SessionSidebarTest, AnimatesUnlessReduceMotionOrAssignedDirectly)
{
    const auto& c = GetParam();
    AccessibilitySettings::shared().setReduceMotion(c.reduceMotion);
    Session session;
    QSignalSpy changes(&session, &Session::sidebarVisibleChanged);
    if (c.animatedWay)
        session.setSidebarVisible(c.visible);
    else
        session.assignSidebarVisible(c.visible);
    EXPECT_EQ(session.sidebarVisible(), c.visible);
    ASSERT_EQ(changes.count(), c.expectedSignals);
    if (c.expectedSignals == 1) {
        EXPECT_EQ(changes.at(0).at(0).toBool(), c.visible);
        EXPECT_EQ(changes.at(0).at(1).toBool(), c.expectedAnimated);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionSidebarTest,
                         ::testing::Values(SidebarCase{"ShowWhenShownIsSilent", false, true, true, 0, false},
                                           SidebarCase{"HideAnimated", false, true, false, 1, true},
                                           SidebarCase{"HideUnderReduceMotion", true, true, false, 1, false},
                                           SidebarCase{"AssignHides", false, false, false, 1, false},
                                           SidebarCase{"AssignWhenShownIsSilent", false, false, true, 0, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// The setting is read at each call, not cached: the three changes are announced animated, not
// animated, then animated again.
TEST_F(ReduceMotionTest, SidebarReadsReduceMotionAtTheMomentOfEachCall)
{
    Session session;
    QSignalSpy changes(&session, &Session::sidebarVisibleChanged);
    session.setSidebarVisible(false);
    AccessibilitySettings::shared().setReduceMotion(true);
    session.setSidebarVisible(true);
    AccessibilitySettings::shared().setReduceMotion(false);
    session.setSidebarVisible(false);
    ASSERT_EQ(changes.count(), 3);
    EXPECT_TRUE(changes.at(0).at(1).toBool());
    EXPECT_FALSE(changes.at(1).at(1).toBool());
    EXPECT_TRUE(changes.at(2).at(1).toBool());
}

TEST_F(ReduceMotionTest, AccessibilitySettersAnnounceOnlyRealChanges)
{
    // Forces all three settings off first, so the spies start from a known value.
    auto& settings = AccessibilitySettings::shared();
    settings.setReduceMotion(false);
    settings.setReduceTransparency(false);
    settings.setIncreaseContrast(false);
    QSignalSpy motion(&settings, &AccessibilitySettings::reduceMotionChanged);
    QSignalSpy transparency(&settings, &AccessibilitySettings::reduceTransparencyChanged);
    QSignalSpy contrast(&settings, &AccessibilitySettings::increaseContrastChanged);
    // The sequence off, on, on, off changes each setting only twice, so each spy sees two
    // emissions and every setting ends off.
    for (bool on : {false, true, true, false}) {
        settings.setReduceMotion(on);
        settings.setReduceTransparency(on);
        settings.setIncreaseContrast(on);
    }
    EXPECT_EQ(motion.count(), 2);
    EXPECT_EQ(transparency.count(), 2);
    EXPECT_EQ(contrast.count(), 2);
    EXPECT_FALSE(settings.reduceTransparency());
}

} // namespace
