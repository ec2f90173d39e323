// The editor's text area keeps the body exactly as stored: loading writes
// nothing back, and each edit is spliced into the stored text, so the line ends,
// no-break spaces and line separators that a text document folds survive typing.
#include "BodyText.h"
#include "CanonicalText.h"
#include "QtPrinters.h"
#include "ScriptBodyEdit.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Puts the caret at `position` (in the document's characters).
void caretAt(ScriptBodyEdit& edit, int position)
{
    // The caret is set in document positions, where each line break counts as one character,
    // whatever it is in the stored text.
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(position);
    edit.setTextCursor(cursor);
}

void type(ScriptBodyEdit& edit, const QString& text)
{
    // keyClicks sends one key event per character, so each typed character reaches the editor as
    // its own edit.
    QTest::keyClicks(&edit, text);
}

// One case: the text loaded, the edits applied to the editor, and the stored text expected after
// them.
struct Splice {
    const char* name;
    QString stored;
    std::function<void(ScriptBodyEdit&)> edit;
    QString expected;
};

// Lets gtest show a case by its name.
void PrintTo(const Splice& splice, std::ostream* out)
{
    *out << splice.name;
}

class BodySpliceTest : public ::testing::TestWithParam<Splice> {};

TEST_P(BodySpliceTest, KeepsEveryStoredCharacterTheEditDidNotTouch)
{
    const Splice& splice = GetParam();
    ScriptBodyEdit edit;
    // The spy is attached before load, so any bodyEdited the load emitted would be counted.
    QSignalSpy edited(&edit, &ScriptBodyEdit::bodyEdited);
    edit.load(splice.stored);
    EXPECT_EQ(edited.count(), 0) << "a load is no edit";
    EXPECT_EQ(edit.body().stored(), splice.stored);

    splice.edit(edit);
    EXPECT_EQ(edit.body().stored(), splice.expected);
    // The document and the stored text still agree on what is shown.
    EXPECT_EQ(BodyText::documentForm(edit.body().stored()), edit.document()->toRawText());
    // QTextDocument::characterCount includes the final paragraph separator, which the body's
    // document length leaves out.
    EXPECT_EQ(edit.body().documentLength(), edit.document()->characterCount() - 1);
}

// Shared pieces for the cases that check characters a text document folds.
const QString nbsp = QStringLiteral("\u00A0");
const QString lineSeparator = QStringLiteral("\u2028");

INSTANTIATE_TEST_SUITE_P(
    ScriptBodyEdit, BodySpliceTest,
    ::testing::Values(Splice{"TypingInCrlfText", QStringLiteral("one\r\ntwo\r\nthree"),
                             [](ScriptBodyEdit& e) {
                                 // Position 3 is just after "one", before the first CRLF.
                                 caretAt(e, 3);
                                 type(e, QStringLiteral("!"));
                             },
                             QStringLiteral("one!\r\ntwo\r\nthree")},
                      Splice{"ReturnInCrlfTextWritesCrlf", QStringLiteral("one\r\ntwo"),
                             [](ScriptBodyEdit& e) {
                                 // "one" (3), the CRLF break (1) and "two" (3) make 7, the end of
                                 // the text; the new break is expected to be written as CRLF, like
                                 // the ones around it.
                                 caretAt(e, 7);
                                 QTest::keyClick(&e, Qt::Key_Return);
                                 type(e, QStringLiteral("x"));
                             },
                             QStringLiteral("one\r\ntwo\r\nx")},
                      Splice{"ReturnInLfTextWritesLf", QStringLiteral("one\ntwo"),
                             [](ScriptBodyEdit& e) {
                                 // In LF-only text the new break is expected as a plain LF.
                                 caretAt(e, 3);
                                 QTest::keyClick(&e, Qt::Key_Return);
                             },
                             QStringLiteral("one\n\ntwo")},
                      Splice{"LoneCarriageReturnsStay", QStringLiteral("a\rb\rc"),
                             [](ScriptBodyEdit& e) {
                                 // a=0, break=1, b=2, break=3, c=4, so "C" lands before "c"; the
                                 // second edit at 0 must not shift or rewrite the two lone CRs.
                                 caretAt(e, 4);
                                 type(e, QStringLiteral("C"));
                                 caretAt(e, 0);
                                 type(e, QStringLiteral(">"));
                             },
                             QStringLiteral(">a\rb\rCc")},
                      Splice{"NoBreakSpacesStay",
                             QStringLiteral("10") + nbsp + QStringLiteral("km, then 5") + nbsp + QStringLiteral("km"),
                             [](ScriptBodyEdit& e) {
                                 // "10", the no-break space and "km" take positions 0 to 4, so "!"
                                 // goes right after "km".
                                 caretAt(e, 5);
                                 type(e, QStringLiteral("!"));
                             },
                             QStringLiteral("10") + nbsp + QStringLiteral("km!, then 5") + nbsp + QStringLiteral("km")},
                      Splice{"LineSeparatorsStay", QStringLiteral("first") + lineSeparator + QStringLiteral("second"),
                             [](ScriptBodyEdit& e) {
                                 // "first" (5), the separator (1) and "second" (6) make 12, the
                                 // end of the text.
                                 caretAt(e, 12);
                                 type(e, QStringLiteral("."));
                             },
                             QStringLiteral("first") + lineSeparator + QStringLiteral("second.")},
                      Splice{"BackspaceJoiningLoneCrAndLfKeepsTwoBreaks", QStringLiteral("a\rX\nb"),
                             [](ScriptBodyEdit& e) {
                                 // Deleting X would put the lone CR right before the LF, where the
                                 // pair would read as one CRLF break; two breaks are expected
                                 // instead, with the lone CR stored as LF.
                                 caretAt(e, 3);
                                 QTest::keyClick(&e, Qt::Key_Backspace);
                             },
                             QStringLiteral("a\n\nb")},
                      Splice{"BackspaceOverCrlfRemovesThePair", QStringLiteral("one\r\ntwo\r\n"),
                             [](ScriptBodyEdit& e) {
                                 // Position 4 is right after the first break, so one backspace
                                 // must remove both \r and \n.
                                 caretAt(e, 4);
                                 QTest::keyClick(&e, Qt::Key_Backspace);
                             },
                             QStringLiteral("onetwo\r\n")},
                      Splice{"PastingReplacesTheSelectionOnly", QStringLiteral("keep\r\nswap\r\nkeep"),
                             [](ScriptBodyEdit& e) {
                                 // "keep" (4) and one break put "swap" at 5 to 9; the pasted CRLFs
                                 // are stored as given, and only the selected text is replaced.
                                 QTextCursor cursor = e.textCursor();
                                 cursor.setPosition(5);
                                 cursor.setPosition(9, QTextCursor::KeepAnchor);
                                 e.setTextCursor(cursor);
                                 e.insertPlainText(QStringLiteral("new\r\nlines"));
                             },
                             QStringLiteral("keep\r\nnew\r\nlines\r\nkeep")},
                      Splice{"TypeThenUndoGivesTheStoredTextBack",
                             QStringLiteral("a\r\nb") + nbsp + QStringLiteral("c\rd"),
                             [](ScriptBodyEdit& e) {
                                 // Position 2 is before "b"; the one undo is expected to remove
                                 // all three typed characters and give back the stored text
                                 // unchanged.
                                 caretAt(e, 2);
                                 type(e, QStringLiteral("xyz"));
                                 e.undo();
                             },
                             QStringLiteral("a\r\nb") + nbsp + QStringLiteral("c\rd")},
                      Splice{"EmojiTypedAndDeleted", QStringLiteral("hi\r\n"),
                             [](ScriptBodyEdit& e) {
                                 caretAt(e, 2);
                                 // The emoji is two UTF-16 units, so the backspace must remove
                                 // both units for "!" to land right after "hi".
                                 e.insertPlainText(QStringLiteral("\U0001F600"));
                                 QTest::keyClick(&e, Qt::Key_Backspace);
                                 type(e, QStringLiteral("!"));
                             },
                             QStringLiteral("hi!\r\n")},
                      Splice{"SelectAllAndTypeReplacesEverything", QStringLiteral("a\r\nb"),
                             [](ScriptBodyEdit& e) {
                                 // Replacing the whole document also replaces every stored break.
                                 e.selectAll();
                                 type(e, QStringLiteral("z"));
                             },
                             QStringLiteral("z")}),
    [](const ::testing::TestParamInfo<Splice>& param) { return std::string(param.param.name); });

TEST(BodyTextTest, AReportWiderThanTheChangeIsNarrowedToWhatDiffers)
{
    // In the document form each break is one character, so document position 4 lies between "c"
    // and "d", which is stored offset 5.
    BodyText body(QStringLiteral("ab\r\ncd\ref"));
    // The whole text reported as replaced by the same characters and one more.
    const QString form = BodyText::documentForm(body.stored());
    QString changed = form;
    changed.insert(4, QLatin1Char('X'));
    // The whole document is reported as changed, but apply narrows the change to the one inserted
    // character: start 5, oldEnd 5, newEnd 6 in stored offsets.
    ASSERT_TRUE(body.apply(0, form.size(), changed));
    EXPECT_EQ(body.stored(), QStringLiteral("ab\r\ncXd\ref"));
    EXPECT_EQ(body.lastChange().start, 5);
    EXPECT_EQ(body.lastChange().oldEnd, 5);
    EXPECT_EQ(body.lastChange().newEnd, 6);
    // The same characters again change nothing.
    EXPECT_FALSE(body.apply(0, body.documentLength(), BodyText::documentForm(body.stored())));
}

// One row: two texts and whether they are expected to be canonically equivalent.
struct Equivalence {
    const char* name;
    QString before;
    QString after;
    bool equivalent;
};

TEST(CanonicalTextTest, TellsTheSameTextInAnotherFormFromARealChange)
{
    // Reordered marks and a Hangul syllable against its jamo are equivalent under Unicode
    // canonical decomposition and ordering; a different or dropped accent is not.
    const Equivalence table[] = {
        {"equal", QStringLiteral("caf\u00E9"), QStringLiteral("caf\u00E9"), true},
        {"precomposed and combining", QStringLiteral("caf\u00E9 au lait"), QStringLiteral("cafe\u0301 au lait"), true},
        {"another accent", QStringLiteral("caf\u00E9"), QStringLiteral("caf\u00E8"), false},
        {"accent dropped", QStringLiteral("caf\u00E9"), QStringLiteral("cafe"), false},
        {"marks reordered", QStringLiteral("a\u0323\u0307"), QStringLiteral("a\u0307\u0323"), true},
        {"hangul syllable and jamo", QStringLiteral("\uD55C"), QStringLiteral("\u1112\u1161\u11AB"), true},
    };
    for (const Equivalence& row : table) {
        EXPECT_EQ(CanonicalText::equivalent(row.before, row.after), row.equivalent) << row.name;
        // The edit window gives the same answer as the whole texts.
        const QString prefix = QStringLiteral("Intro line. ");
        const QString suffix = QStringLiteral(" and more text.");
        const QString before = prefix + row.before + suffix;
        const QString after = prefix + row.after + suffix;
        // start is the length of the common prefix, counted in UTF-16 units.
        qsizetype start = 0;
        while (start < before.size() && start < after.size() && before[start] == after[start])
            ++start;
        qsizetype tail = 0;
        while (tail < before.size() - start && tail < after.size() - start
               && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
            ++tail;
        // The arguments are the window start, its end in before and its end in after.
        EXPECT_EQ(CanonicalText::equivalentEdit(before, after, start, before.size() - tail, after.size() - tail),
                  row.equivalent)
            << row.name;
    }
}

TEST(CanonicalTextTest, AnEditNextToACombiningMarkIsJudgedWithItsNeighbours)
{
    // Typing U+0301 after "e" makes "é", which the text already had as one character.
    const QString before = QStringLiteral("x\u00E9y");
    const QString after = QStringLiteral("xe\u0301y");
    EXPECT_TRUE(CanonicalText::equivalentEdit(before, after, 1, 2, 3));
    // Typing the mark alone after a different letter is a change.
    EXPECT_FALSE(CanonicalText::equivalentEdit(QStringLiteral("xay"), QStringLiteral("xa\u0301y"), 2, 2, 3));
}

} // namespace
