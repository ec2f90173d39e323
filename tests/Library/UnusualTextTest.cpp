// Text no one would type by hand, fed through the rows, the editor, the
// deleted-script view and the rename dialog: markup, right-to-left and mixed
// scripts, empty and blank titles, a very long title, a body of megabytes and
// invalid UTF-16. Shown literally, cut to its line, stored whole.
#include "LibraryWindowFixture.h"

#include "DeletedScriptView.h"
#include "DetailPane.h"
#include "LibraryDialogs.h"
#include "LibrarySection.h"
#include "RenameDialog.h"
#include "ScriptBodyEdit.h"
#include "ScriptEditor.h"
#include "ScriptListModel.h"
#include "ScriptListView.h"

#include <QAbstractItemDelegate>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace {

// A paint device that keeps the text runs drawn on it: their characters, font
// size, where they start and how wide they are. Everything else is dropped.
class TextRecorder : public QPaintDevice {
public:
    struct Run {
        QString text;
        int pixelSize = 0;
        qreal left = 0;
        qreal right = 0;
    };

    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<Run>& runs() const { return engine_.runs; }

    // The runs in the font of `pixelSize`, joined in the order drawn.
    QString text(int pixelSize) const
    {
        QString joined;
        for (const Run& run : engine_.runs) {
            if (run.pixelSize == pixelSize)
                joined += run.text;
        }
        return joined;
    }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 4000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    struct Engine : QPaintEngine {
        Engine()
            : QPaintEngine(QPaintEngine::AllFeatures)
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override
        {
            runs.push_back({item.text(), item.font().pixelSize(), at.x(), at.x() + item.width()});
        }
        Type type() const override { return QPaintEngine::User; }

        std::vector<Run> runs;
    };

    mutable Engine engine_;
};

QString repeated(const QString& piece, qsizetype length)
{
    QString text;
    text.reserve(length + piece.size());
    while (text.size() < length)
        text += piece;
    text.truncate(length);
    return text;
}

// Whether `text` holds only whole surrogate pairs.
bool wellFormed(const QString& text)
{
    return QString::fromUtf8(text.toUtf8()) == text;
}

// `text` as drawn runs can be compared with it: right-to-left runs may come in
// visual order, so a text with any of them is compared by its characters alone.
QString drawnAs(const QString& text)
{
    const bool bidi = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.direction() == QChar::DirR || c.direction() == QChar::DirAL;
    });
    if (!bidi)
        return text;
    QString sorted = text;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// What the row's title line, date line and preview are drawn in (pixels).
constexpr int titlePixels = 13;
constexpr int previewPixels = 11;

class UnusualTextTest : public LibraryWindowFixture {
protected:
    ScriptListView& list() { return *view().list(); }
    ScriptListModel& rows() { return view().rows(); }

    void choose(const Script* script) { model().setSelected({script->id()}); }

    // Paints `script`'s row as the list does, unselected, into a recorder.
    void paintRow(const Script* script, TextRecorder& recorder, QRect* rowRect)
    {
        const QModelIndex index = rows().index(rows().rowOf(script));
        QStyleOptionViewItem option;
        option.rect = list().visualRect(index);
        option.widget = &list();
        option.state = QStyle::State_Enabled;
        *rowRect = option.rect;
        QPainter painter(&recorder);
        list().itemDelegate()->paint(&painter, option, index);
    }

    // What assistive technology reads for `script`'s row.
    QString spokenRow(const Script* script)
    {
        QAccessibleInterface* listInterface = QAccessible::queryAccessibleInterface(&list());
        if (listInterface == nullptr)
            return {};
        QAccessibleInterface* row = listInterface->child(rows().rowOf(script));
        return row != nullptr ? row->text(QAccessible::Name) : QString();
    }

    // The word count of the editor on show (one being replaced may linger a moment).
    QString wordsLabel()
    {
        return view().detail()->editor()->findChild<QLabel*>(QStringLiteral("script-word-count"))->text();
    }
};

TEST_F(UnusualTextTest, RowsEditorAndDeletedViewShowUnusualTitlesAsTheyAre)
{
    const QString longLatin = repeated(QStringLiteral("abcdefghij "), 100'000);
    const QString longMixed = repeated(QStringLiteral("\u05E9\u05DC\u05D5\u05DD abc \u0645\u0631\u062D\u0628\u0627 "),
                                       100'000);
    struct Case {
        const char* name;
        QString title;
        QString body;
        // The row's title and preview, and the body's word count.
        QString shown;
        QString preview;
        int words;
        bool cut;
    };
    const Case cases[] = {
        {"markup", QStringLiteral("<b>x</b> <img src=a> &amp;"), QStringLiteral("<i>a</i>\n&lt; <br>b"),
         QStringLiteral("<b>x</b> <img src=a> &amp;"), QStringLiteral("<i>a</i> &lt; <br>b"), 3, false},
        {"Arabic", QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"),
         QStringLiteral("\u0646\u0635 \u0639\u0631\u0628\u064A\n\u0642\u0635\u064A\u0631"),
         QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"),
         QStringLiteral("\u0646\u0635 \u0639\u0631\u0628\u064A \u0642\u0635\u064A\u0631"), 3, false},
        {"Hebrew and Latin", QStringLiteral("\u05E9\u05DC\u05D5\u05DD world 42"),
         QStringLiteral("abc \u05E2\u05D1\u05E8\u05D9\u05EA\tdef 123"),
         QStringLiteral("\u05E9\u05DC\u05D5\u05DD world 42"),
         QStringLiteral("abc \u05E2\u05D1\u05E8\u05D9\u05EA def 123"), 4, false},
        {"empty", QString(), QString(), QStringLiteral("Untitled script"), QString(), 0, false},
        {"blank", QStringLiteral("   "), QStringLiteral(" \n\t "), QStringLiteral("   "), QString(), 0, false},
        {"very long", longLatin, QStringLiteral("one"), longLatin, QStringLiteral("one"), 1, true},
        {"very long, both directions", longMixed, QStringLiteral("one"), longMixed, QStringLiteral("one"), 1, true},
    };

    std::vector<Script*> scripts;
    for (const Case& c : cases)
        scripts.push_back(add(c.title, with().numbered(static_cast<qint64>(scripts.size())).text(c.body)));
    window();

    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const Script* script = scripts[n];
        const QModelIndex index = rows().index(rows().rowOf(script));
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), c.shown);
        EXPECT_EQ(index.data(ScriptListModel::previewRole).toString(), c.preview);
        EXPECT_TRUE(index.data(ScriptListModel::dateLineRole)
                        .toString()
                        .endsWith(QStringLiteral(" \u00B7 ") + QString::number(c.words) + QStringLiteral(" words")));
        EXPECT_TRUE(index.data(Qt::AccessibleTextRole).toString().startsWith(c.shown + QStringLiteral(", ")));
        EXPECT_TRUE(spokenRow(script).startsWith(c.shown + QStringLiteral(", ")));

        // Drawn as characters, never read as markup, and kept inside the row.
        TextRecorder painted;
        QRect row;
        paintRow(script, painted, &row);
        const QString title = painted.text(titlePixels);
        if (c.cut) {
            EXPECT_FALSE(title.isEmpty());
            EXPECT_LT(title.size(), 300);
            EXPECT_TRUE(title.contains(QChar(0x2026)));
        } else {
            EXPECT_EQ(drawnAs(title), drawnAs(c.shown));
        }
        EXPECT_EQ(drawnAs(painted.text(previewPixels)), drawnAs(c.preview));
        for (const TextRecorder::Run& run : painted.runs()) {
            EXPECT_GE(run.left, row.left());
            EXPECT_LE(run.right, row.right() + 1) << run.text.left(40).toStdString();
        }

        // The editor holds the title as stored, and the window is named by it.
        choose(script);
        ScriptEditor* editor = view().detail()->editor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->titleField()->text(), c.title);
        EXPECT_EQ(editor->bodyEdit()->toPlainText(), c.body);
        EXPECT_EQ(window().windowTitle(), c.title);
        EXPECT_EQ(wordsLabel(), QString::number(c.words) + QStringLiteral(" words"));
    }
    EXPECT_EQ(saver_.saves(), 0) << "showing unusual text writes nothing";

    // In Recently Deleted the title shows exactly as stored, as plain text.
    for (Script* script : scripts)
        script->setDeletedAt(startTime - 60);
    context().save();
    model().pickSection(LibrarySection::recentlyDeleted);
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(cases[n].name);
        choose(scripts[n]);
        auto* title = view().detail()->deletedView()->findChild<QLabel*>(QStringLiteral("deleted-title"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), cases[n].title);
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
    }
}

TEST_F(UnusualTextTest, AVeryLongTitleLosesNothingWhenEditedInTheTitleFieldOrRenamed)
{
    const QString title = repeated(QStringLiteral("0123456789"), 100'000);
    Script* script = add(title, with().numbered(0).text(QStringLiteral("words")));
    window();
    choose(script);
    ScriptEditor* editor = view().detail()->editor();
    ASSERT_NE(editor, nullptr);

    // One more character at the end, then one taken from the middle.
    editor->titleField()->end(false);
    QTest::keyClick(editor->titleField(), Qt::Key_X);
    EXPECT_EQ(script->title(), title + QLatin1Char('x'));
    editor->titleField()->setCursorPosition(50'001);
    QTest::keyClick(editor->titleField(), Qt::Key_Backspace);
    EXPECT_EQ(script->title(), QString(title).remove(50'000, 1) + QLatin1Char('x'));
    EXPECT_EQ(saver_.saves(), 2);

    // Renamed, with the dialog already open for another script (as an agent may
    // ask): the field takes the whole title, and an edit keeps the rest of it.
    const QString before = script->title();
    model().beginRename(add(QStringLiteral("Short"), with().numbered(1)));
    RenameDialog* dialog = view().dialogs()->renameDialog();
    ASSERT_NE(dialog, nullptr);
    model().beginRename(script);
    ASSERT_EQ(view().dialogs()->renameDialog(), dialog);
    EXPECT_EQ(dialog->field()->text(), before);
    dialog->field()->deselect();
    dialog->field()->home(false);
    QTest::keyClick(dialog->field(), Qt::Key_Delete);
    EXPECT_EQ(model().renameText(), before.mid(1));
    dialog->saveButton()->click();
    EXPECT_EQ(script->title(), before.mid(1));
}

TEST_F(UnusualTextTest, ABodyOfMegabytesInManyScriptsIsCountedShownAndSavedWhole)
{
    // Ten words a line: Latin with an accent, Arabic, Hebrew, an emoji family
    // joined by zero-width joiners, a letter with a combining mark, Devanagari
    // and Chinese.
    const QString line = QStringLiteral(
        "Hello w\u00F6rld \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "
        "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \U0001F469\u200D\U0001F469\u200D\U0001F467 "
        "e\u0301\u0323 \u0928\u092E\u0938\u094D\u0924\u0947 \u4F60\u597D\u4E16\u754C\n");
    constexpr int lines = 60'000;
    QString body;
    body.reserve(line.size() * lines);
    for (int n = 0; n < lines; ++n)
        body += line;
    ASSERT_GT(body.toUtf8().size(), 5'000'000);
    const QString words = QString::number(lines * 10);
    const QString preview = QStringLiteral(
        "Hello w\u00F6rld \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "
        "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \U0001F469\u200D\U0001F469\u200D\U0001F467 "
        "e\u0301\u0323 \u0928\u092E\u0938\u094D\u0924\u0947 \u4F60\u597D\u4E16\u754C Hello w\u00F6rld");

    Script* script = add(QStringLiteral("Epic"), with().numbered(0).text(body));
    window();
    const QModelIndex row = rows().index(rows().rowOf(script));
    EXPECT_EQ(row.data(ScriptListModel::previewRole).toString(), preview);
    EXPECT_TRUE(row.data(ScriptListModel::dateLineRole).toString().endsWith(words + QStringLiteral(" words")));
    choose(script);
    ScriptEditor* editor = view().detail()->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(wordsLabel(), words + QStringLiteral(" words"));
    EXPECT_EQ(editor->bodyEdit()->document()->blockCount(), lines + 1);

    // One character typed at the end: one save of the exact text, and the
    // counts move with it.
    editor->bodyEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->bodyEdit(), QStringLiteral("!"));
    EXPECT_EQ(saver_.saves(), 1);
    EXPECT_TRUE(script->body() == body + QLatin1Char('!'));
    const QString more = QString::number(lines * 10 + 1);
    EXPECT_EQ(wordsLabel(), more + QStringLiteral(" words"));
    EXPECT_TRUE(row.data(ScriptListModel::dateLineRole).toString().endsWith(more + QStringLiteral(" words")));

    // What reached the file is the same text.
    delete window_.data();
    const std::filesystem::path file = container_->file();
    container_.reset();
    container_ = ScriptContainer::open(file);
    const std::vector<Script*> stored = context().fetch();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored.front()->body() == body + QLatin1Char('!'));
}

TEST_F(UnusualTextTest, LoneSurrogatesAreStoredAsWellFormedTextAndShownWithoutHarm)
{
    const QString title = QStringLiteral("A") + QChar(0xD800) + QStringLiteral("B");
    const QString body = QStringLiteral("x ") + QChar(0xDC00) + QStringLiteral(" y ") + QChar(0xD83D);
    Script* script = add(title, with().numbered(0).text(body));
    window();

    // The store keeps text it can write: no lone surrogate stays, nothing else
    // around it is lost.
    for (const QString& stored : {script->title(), script->body()}) {
        EXPECT_TRUE(wellFormed(stored)) << stored.toStdString();
    }
    EXPECT_EQ(script->title().size(), 3);
    EXPECT_TRUE(script->title().startsWith(QLatin1Char('A')) && script->title().endsWith(QLatin1Char('B')));
    const QModelIndex row = rows().index(rows().rowOf(script));
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), script->title());
    EXPECT_EQ(row.data(ScriptListModel::previewRole).toString(), script->body());
    TextRecorder painted;
    QRect rect;
    paintRow(script, painted, &rect);
    EXPECT_EQ(painted.text(titlePixels), script->title());

    // The editor shows it, and a lone surrogate typed or pasted there is stored
    // well formed too, the rest of the text exact.
    choose(script);
    ScriptEditor* editor = view().detail()->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->titleField()->text(), script->title());
    EXPECT_EQ(wordsLabel(), QStringLiteral("4 words"));
    const QString shownBody = script->body();
    editor->bodyEdit()->moveCursor(QTextCursor::End);
    editor->bodyEdit()->insertPlainText(QStringLiteral(" ") + QChar(0xDBFF) + QStringLiteral("z"));
    EXPECT_EQ(saver_.saves(), 1);
    EXPECT_TRUE(wellFormed(script->body()));
    EXPECT_TRUE(script->body().startsWith(shownBody + QLatin1Char(' ')));
    EXPECT_TRUE(script->body().endsWith(QLatin1Char('z')));
    EXPECT_EQ(wordsLabel(), QStringLiteral("5 words"));
    editor->titleField()->end(false);
    editor->titleField()->insert(QString(QChar(0xDFFF)));
    EXPECT_TRUE(wellFormed(script->title()));
    EXPECT_EQ(script->title().size(), 4);
    EXPECT_EQ(saver_.saves(), 2);
}

} // namespace
