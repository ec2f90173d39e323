/*
 * Parameterised tests of LibraryModel::importScript. Each ImportCase says what to put at a path
 * under folder()/picked, and then gives either the title and body the new script must get or the
 * exact attention text. place() builds a file, a FIFO, a symlink, a folder or nothing there. The
 * single test body imports that path from a model that starts in the Archive section with a
 * search, so the two outcomes can be told apart by where the window ends up. A success must save
 * once, select only the new script, return to Scripts with no query and survive reopening the
 * store. A failure must leave the error set, keep the one existing script, and leave the save
 * count and the section untouched.
 */
#include "LibraryFixture.h"
#include "Stranger.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

// Tells place() how to prepare the path: unreadable is a written file with every permission bit
// cleared, linkToPipe is a symbolic link whose target is a FIFO beside it, and missing leaves
// nothing there.
enum class Kind { file, pipe, folder, missing, unreadable, linkToPipe };

// One row of the table. A non-null error marks a case that must fail, and such rows leave title
// null and body empty.
struct ImportCase {
    const char* name;
    const char* fileName;
    Kind kind;
    QByteArray bytes;
    // On success: the new script's title and body bytes.
    const char* title;
    QByteArray body;
    // On failure: the attention text; nothing is added.
    const char* error = nullptr;
};

// Lets GoogleTest print a case by its name in test output instead of dumping the struct's bytes.
void PrintTo(const ImportCase& c, std::ostream* os)
{
    *os << c.name;
}

class LibraryImport : public LibraryFixture, public ::testing::WithParamInterface<ImportCase> {
protected:
    QString place(const ImportCase& c)
    {
        // Its result is not checked, so a picked folder that already exists does not fail the
        // case.
        QDir(folder()).mkdir(QStringLiteral("picked"));
        QString path = folder() + QStringLiteral("/picked/") + QString::fromUtf8(c.fileName);
        // The POSIX calls below take the path in the file system's encoding, which matters for the
        // row whose name is outside ASCII.
        QByteArray native = QFile::encodeName(path);
        switch (c.kind) {
        case Kind::file:
        case Kind::unreadable: {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
            file.close();
            if (c.kind == Kind::unreadable) {
                // With mode 0 even the owner may not read the file, but root still can, which is
                // why the test body runs this case through asStranger.
                EXPECT_EQ(::chmod(native.constData(), 0), 0);
            }
            break;
        }
        case Kind::pipe:
            // Opening a FIFO for reading waits for a writer, and this row expects the import to
            // refuse the path rather than block.
            EXPECT_EQ(::mkfifo(native.constData(), 0600), 0);
            break;
        case Kind::linkToPipe: {
            // The FIFO lives at the path plus .fifo, and the path handed to the import is the
            // link, so the refusal depends on what the link points to.
            QByteArray target = native + ".fifo";
            EXPECT_EQ(::mkfifo(target.constData(), 0600), 0);
            EXPECT_EQ(::symlink(target.constData(), native.constData()), 0);
            break;
        }
        case Kind::folder:
            EXPECT_TRUE(QDir().mkpath(path));
            break;
        case Kind::missing:
            break;
        }
        return path;
    }
};

TEST_P(LibraryImport, AddsTheFilesTextTitledAfterItsNameOrExplainsWhyNot)
{
    const ImportCase& c = GetParam();
    // The one existing script. Its number -3 sets the expected import number to -4, and its title
    // clashes case-insensitively with the file Take 2.txt, which gives Take 2 2. Being archived,
    // it is in the section picked next.
    add(QStringLiteral("TAKE 2"), with().numbered(-3).archive());
    // Starting in Archive with a search lets the checks below tell whether the import moved the
    // window to Scripts and cleared the query.
    model().pickSection(LibrarySection::archive);
    model().setQuery(QStringLiteral("take"));
    QString path = place(c);
    int saves = saver_.saves();

    if (c.kind == Kind::unreadable) {
        // asStranger returns nothing when it cannot drop root's rights. The lambda packs the error
        // text and the script count into one string such as text|1, so a single returned value
        // carries both out.
        std::optional<QString> report = asStranger([&] {
            model().importScript(path);
            return model().error().value_or(QString()) + QLatin1Char('|') + QString::number(model().scripts().size());
        });
        if (!report)
            GTEST_SKIP() << "no user namespace to drop root's rights in";
        // |1 means the store still holds only TAKE 2.
        EXPECT_EQ(*report, QString::fromUtf8(c.error) + QStringLiteral("|1"));
        return;
    }

    model().importScript(path);
    if (c.error != nullptr) {
        EXPECT_EQ(model().error(), QString::fromUtf8(c.error));
        EXPECT_EQ(model().scripts().size(), 1);
        EXPECT_EQ(saver_.saves(), saves);
        EXPECT_EQ(model().section(), LibrarySection::archive);
        return;
    }
    EXPECT_FALSE(model().error().has_value());
    EXPECT_EQ(saver_.saves(), saves + 1);
    Script* imported = titled(QString::fromUtf8(c.title));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->body().toUtf8(), c.body);
    // One below the smallest existing number, -3.
    EXPECT_EQ(imported->manualOrder(), -4);
    EXPECT_EQ(model().selected(), QSet<QUuid>({imported->id()}));
    EXPECT_EQ(model().section(), LibrarySection::scripts);
    EXPECT_EQ(model().query(), QString());
    // Reopening shows the title and body were written to the store and not only held in memory.
    reopen();
    ASSERT_NE(titled(QString::fromUtf8(c.title)), nullptr);
    EXPECT_EQ(titled(QString::fromUtf8(c.title))->body().toUtf8(), c.body);
}

// In the bom row two marks are written at the start and one after Hello, and only the first is
// expected to go. Failing rows pass null and empty for title and body.
INSTANTIATE_TEST_SUITE_P(
    Files, LibraryImport,
    ::testing::Values(
        ImportCase{"the last extension goes", "Notes.final.txt", Kind::file, "Final notes", "Notes.final",
                   "Final notes"},
        ImportCase{"a name without extension stays whole", "README", Kind::file, "Read me", "README", "Read me"},
        ImportCase{"a name whose only dot leads stays whole", ".notes", Kind::file, "Hidden", ".notes", "Hidden"},
        ImportCase{"a taken title gets a number", "Take 2.txt", Kind::file, "Again", "Take 2 2", "Again"},
        ImportCase{"a name in other scripts", "\u0420\u0435\u0447\u044C \u2014 \U0001F3A4.md", Kind::file,
                   "\u0414\u043E\u0431\u0440\u044B\u0439 \u0434\u0435\u043D\u044C",
                   "\u0420\u0435\u0447\u044C \u2014 \U0001F3A4",
                   "\u0414\u043E\u0431\u0440\u044B\u0439 \u0434\u0435\u043D\u044C"},
        ImportCase{"one leading byte-order mark goes", "bom.txt", Kind::file,
                   "\xEF\xBB\xBF\xEF\xBB\xBF"
                   "Hello\xEF\xBB\xBF",
                   "bom",
                   "\xEF\xBB\xBF"
                   "Hello\xEF\xBB\xBF"},
        ImportCase{"carriage returns stay", "crlf.txt", Kind::file, "one\r\ntwo\r\n", "crlf", "one\r\ntwo\r\n"},
        ImportCase{"a nul byte stays", "nul.txt", Kind::file, QByteArray("a\0b", 3), "nul", QByteArray("a\0b", 3)},
        ImportCase{"an empty file gives an empty script", "empty.txt", Kind::file, "", "empty", ""},
        ImportCase{"Latin-1 text is refused",
                   "latin1.txt",
                   Kind::file,
                   "caf\xE9",
                   nullptr,
                   {},
                   "The file \u201Clatin1.txt\u201D is not UTF-8 text."},
        ImportCase{"a sequence cut off at the end is refused",
                   "cut.txt",
                   Kind::file,
                   "ab\xE2\x82",
                   nullptr,
                   {},
                   "The file \u201C"
                   "cut.txt\u201D is not UTF-8 text."},
        ImportCase{"an encoded surrogate is refused",
                   "surrogate.txt",
                   Kind::file,
                   "\xED\xA0\x80",
                   nullptr,
                   {},
                   "The file \u201Csurrogate.txt\u201D is not UTF-8 text."},
        ImportCase{"a pipe is refused without waiting for a writer",
                   "pipe",
                   Kind::pipe,
                   {},
                   nullptr,
                   {},
                   "\u201Cpipe\u201D is not a regular file."},
        ImportCase{"a link to a pipe is refused too",
                   "link.txt",
                   Kind::linkToPipe,
                   {},
                   nullptr,
                   {},
                   "\u201Clink.txt\u201D is not a regular file."},
        ImportCase{"a folder is refused",
                   "Folder.txt",
                   Kind::folder,
                   {},
                   nullptr,
                   {},
                   "\u201C"
                   "Folder.txt\u201D is not a regular file."},
        ImportCase{"a file that has gone",
                   "gone.txt",
                   Kind::missing,
                   {},
                   nullptr,
                   {},
                   "The file \u201Cgone.txt\u201D could not be found."},
        ImportCase{"a file the user may not read",
                   "locked.txt",
                   Kind::unreadable,
                   "secret",
                   nullptr,
                   {},
                   "You don\u2019t have permission to open the file \u201Clocked.txt\u201D."}));

} // namespace
