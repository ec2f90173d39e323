#include "ScriptDocument.h"
#include "ReaderTypeface.h"
#include "ScriptLayout.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr double width = 488.0;
constexpr double spacing = 34 * 0.22;
constexpr double inset = 12.0;

// `count` paragraphs of numbered sentences, long enough to wrap.
QString paragraphs(int count, const QString& word = QStringLiteral("words"))
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("Paragraph %1 has %2 that wrap over several lines of the view. ")
                    .arg(i)
                    .arg(word)
                    .repeated(4)
                + QLatin1Char('\n');
    return text;
}

// Every laid-out line in document order, checked to sit right below the one
// before it, and their texts joined.
QString linesInOrder(const ScriptDocument& document, const QString& text)
{
    std::vector<int> lines;
    document.linesIn(-1.0, 1e12, lines);
    QString joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ScriptDocument::Line& line = document.line(lines[i]);
        if (i > 0) {
            const int before = lines[i - 1];
            EXPECT_NEAR(document.lineTop(lines[i]), document.lineTop(before) + document.line(before).height + spacing,
                        1e-6);
        }
        joined += QStringView(text).sliced(line.start, line.length);
    }
    return joined;
}

QFont font()
{
    return ReaderTypeface::font(QStringLiteral("System"), 34);
}

QString withoutLineEndings(QString text)
{
    return text.remove(QLatin1Char('\n'));
}

struct PieceCase {
    const char* name;
    QString paragraph;
    qsizetype limit;
    bool wholeClusterOnly;
};

TEST(ScriptLayoutPieces, CutLongParagraphsWhereALineMayBreakAndKeepEveryCharacter)
{
    const PieceCase cases[] = {
        {"words", QStringLiteral("Words that wrap across several lines. ").repeated(60), 200, false},
        {"unbroken run", QString(5000, QChar(u'x')), 700, false},
        {"short", QStringLiteral("Only a few words."), 200, false},
        {"one enormous cluster", QStringLiteral("e") + QString(3000, QChar(u'\u0301')), 200, true},
    };
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QStringLiteral("Before.\n") + c.paragraph + QStringLiteral("\nAfter.");
        const ScriptLayout::Span paragraph{8, 8 + c.paragraph.size()};
        const std::vector<ScriptLayout::Span> pieces = ScriptLayout::pieces(text, paragraph, c.limit);
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.front().start, paragraph.start);
        EXPECT_EQ(pieces.back().end, paragraph.end);
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, c.paragraph);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                EXPECT_EQ(pieces[i].start, pieces[i - 1].end);
            }
            if (!c.wholeClusterOnly) {
                EXPECT_LE(pieces[i].end - pieces[i].start, c.limit);
            }
        }
        if (c.wholeClusterOnly) {
            EXPECT_EQ(pieces.size(), 1u);
        }
        // Words are cut only where a line may break anyway.
        if (c.paragraph.contains(QLatin1Char(' '))) {
            for (std::size_t i = 1; i < pieces.size(); ++i) {
                breaks.setPosition(pieces[i].start - paragraph.start);
                EXPECT_TRUE(breaks.isAtBoundary()) << pieces[i].start;
            }
        }
    }
}

TEST(ScriptDocument, AShortScriptIsLaidOutAtOnce)
{
    ScriptDocument document;
    QSignalSpy completed(&document, &ScriptDocument::completed);
    const QString text = paragraphs(20);
    ASSERT_LE(text.size(), ScriptDocument::immediateLimit);
    document.reset(text, font(), width, spacing, inset);
    EXPECT_TRUE(document.isComplete());
    EXPECT_EQ(linesInOrder(document, text), withoutLineEndings(text));
    EXPECT_EQ(document.lineTop(0), inset);
    EXPECT_EQ(completed.count(), 0);
}

TEST(ScriptDocument, ALongScriptLaysOutWhatIsAskedForAtOnceAndTheRestOnItsOwn)
{
    ScriptDocument document;
    QSignalSpy completed(&document, &ScriptDocument::completed);
    const QString text = paragraphs(600);
    ASSERT_GT(text.size(), ScriptDocument::immediateLimit);
    document.reset(text, font(), width, spacing, inset);
    EXPECT_FALSE(document.isComplete());
    EXPECT_EQ(document.lineCount(), 0);
    const double estimated = document.usedHeight();
    EXPECT_GT(estimated, 0.0);

    // A view's worth somewhere in the middle: only the blocks there. Laying out
    // corrects the estimate, so the place is asked for again until it stands,
    // as the surface does.
    const double middle = estimated / 2.0;
    EXPECT_TRUE(document.ensureLaidOut(middle, middle + 400.0));
    for (int pass = 0; pass < 4 && document.ensureLaidOut(middle, middle + 400.0); ++pass) {}
    EXPECT_FALSE(document.ensureLaidOut(middle, middle + 400.0));
    std::vector<int> shown;
    document.linesIn(middle, middle + 400.0, shown);
    EXPECT_GE(shown.size(), 5u);
    EXPECT_LT(document.lineCount(), 100);
    // From paragraphs around the middle of the script.
    const qsizetype paragraph = QStringView(text).first(document.line(shown.front()).start).count(QLatin1Char('\n'));
    EXPECT_GT(paragraph, 200);
    EXPECT_LT(paragraph, 400);

    ASSERT_TRUE(QTest::qWaitFor([&] { return document.isComplete(); }, 60000));
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(linesInOrder(document, text), withoutLineEndings(text));
    EXPECT_EQ(document.lineTop(0), inset);
    const int last = document.lineCount() - 1;
    EXPECT_NEAR(document.usedHeight(), document.lineTop(last) + document.line(last).height - inset, 1e-6);
    // The estimate was close enough to place the view near the right text.
    EXPECT_NEAR(document.usedHeight(), estimated, estimated * 0.25);
}

TEST(ScriptDocument, ANewTextWhileTheWorkerRunsReplacesItsWork)
{
    const QString first = paragraphs(400, QStringLiteral("alpha"));
    const QString second = paragraphs(500, QStringLiteral("omega"));
    {
        ScriptDocument document;
        document.reset(first, font(), width, spacing, inset);
        document.reset(second, ReaderTypeface::font(QStringLiteral("Serif"), 30), width, spacing, inset);
        ASSERT_TRUE(QTest::qWaitFor([&] { return document.isComplete(); }, 60000));
        EXPECT_EQ(linesInOrder(document, second), withoutLineEndings(second));
    }
    // Going away while the worker runs stops it and waits for it.
    const auto started = std::chrono::steady_clock::now();
    {
        auto document = std::make_unique<ScriptDocument>();
        document->reset(paragraphs(3000), font(), width, spacing, inset);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

} // namespace
