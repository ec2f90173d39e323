// The shortcut, reader, script and update commands through the command table:
// each row sends words to the interpreter over a small library and checks the
// exact reply, then the store, the user defaults, the shortcut store and the
// reading session. Every refusal must leave all of them as they were.
#include "AgentCommandInterpreter.h"
#include "AgentTestFixture.h"
#include "AgentWindowRequests.h"
#include "ContextSaver.h"
#include "LibraryModel.h"
#include "LibrarySection.h"
#include "QtPrinters.h"
#include "Script.h"

#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <tuple>

namespace {

using Words = AgentCommandInterpreter::Words;
using nlohmann::json;

// The library every row starts from, in the store's order.
const std::string idA = "AAAAAAAA-0000-4000-8000-000000000001"; // "Intro/Outro", order -1
const std::string idB = "BBBBBBBB-0000-4000-8000-000000000002"; // pinned, order 5
const std::string idC = "CCCCCCCC-0000-4000-8000-000000000003"; // empty body, no order
const std::string idD = "DDDDDDDD-0000-4000-8000-000000000004"; // archived, order 1
const std::string idE = "EEEEEEEE-0000-4000-8000-000000000005"; // Recently Deleted, order -3
const std::string idF = "FFFFFFFF-0000-4000-8000-000000000006"; // order 1

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Each script's reply object while it is as the library starts.
const std::string objA =
    R"({"archived":false,"deleted":false,"id":"AAAAAAAA-0000-4000-8000-000000000001","order":-1,"pinned":false,"title":"Intro\/Outro","words":4})";
const std::string objB =
    R"({"archived":false,"deleted":false,"id":"BBBBBBBB-0000-4000-8000-000000000002","order":5,"pinned":true,"title":"Pinned","words":2})";
const std::string objC =
    R"({"archived":false,"deleted":false,"id":"CCCCCCCC-0000-4000-8000-000000000003","order":0,"pinned":false,"title":"Unordered","words":0})";
const std::string objD =
    R"({"archived":true,"deleted":false,"id":"DDDDDDDD-0000-4000-8000-000000000004","order":1,"pinned":false,"title":"Old","words":1})";
const std::string objE =
    R"({"archived":false,"deleted":true,"id":"EEEEEEEE-0000-4000-8000-000000000005","order":-3,"pinned":false,"title":"Gone","words":2})";
const std::string objF =
    R"({"archived":false,"deleted":false,"id":"FFFFFFFF-0000-4000-8000-000000000006","order":1,"pinned":false,"title":"Second","words":2})";

std::string failure(const std::string& text)
{
    return AgentCommand::failure(text).output;
}

const std::string unknownOrId = failure("Unknown command or script ID. Run --help or scripts list.");
const std::string unknownCommand = failure("Unknown command. Run --help.");
const std::string invalidScript = failure("Invalid script command. Run --help.");
const std::string restoreFirst = failure("Restore this script before editing it.");
const std::string titleRefused = failure("Provide a title of 1...200 characters.");
const std::string createUsage = failure("Use scripts create TITLE [--text TEXT|--file PATH].");
const std::string listUsage = failure("Use scripts list [--all|--archived|--deleted].");
const std::string deleteRefused = failure(
    "Only a script in Recently Deleted can be permanently deleted; use scripts delete ID --confirm.");
const std::string flagUsage = failure("Use scripts pin|archive ID true|false.");
const std::string trueOrFalse = failure("Value must be true or false.");
const std::string moveRefused = failure("Choose another script in the same section/pin group, or --last.");
const std::string openRefused = failure("Restore the script and add text before opening it.");
const std::string noOrderLeft = failure("Could not save the library: no order number is left below the smallest one.");
const std::string diskFull = failure("Could not save the library: The disk is full.");
const std::string readerClosed = failure("Open a script with reader open ID first.");
const std::string unknownReader = failure("Unknown reader command. Run --help.");
const std::string seekRefused = failure("Seek expects a fraction from zero to one.");
const std::string shortcutUsage = failure(
    "Use a known action, a lowercase letter/digit or none, and optional --shift/--option.");

const std::string defaultShortcuts =
    R"([{"action":"sidebar","command":true,"key":"b","option":false,"shift":false},)"
    R"({"action":"playback","command":true,"key":"","option":false,"shift":false},)"
    R"({"action":"restart","command":true,"key":"","option":false,"shift":false},)"
    R"({"action":"closeReader","command":true,"key":"","option":false,"shift":false}])";

std::string status(const char* state, const std::string& progress, bool open = true)
{
    return std::string(R"({"agentAccess":true,"app":"Quillory","progress":)") + progress + R"(,"readerOpen":)"
           + (open ? "true" : "false") + R"(,"readerState":")" + state + R"(","title":"Intro\/Outro"})";
}

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Everything a command may change, to compare before and after.
struct Snapshot {
    struct Record {
        QUuid id;
        QString title;
        QString body;
        double modified = 0;
        std::optional<double> created;
        std::optional<qint64> order;
        bool pinned = false;
        bool archived = false;
        std::optional<double> deletedAt;
        friend bool operator==(const Record&, const Record&) = default;
    };
    std::vector<Record> records;
    bool pending = false;
    QString title;
    bool opened = false;
    bool running = false;
    bool finished = false;
    double progress = 0;
    ShortcutSettings::Bindings bindings;
    std::optional<QString> shortcutError;
    std::optional<QString> sort;
    std::optional<QByteArray> storedBindings;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

class CommandTable : public AgentControlFixture {
public:
    void SetUp() override
    {
        AgentControlFixture::SetUp();
        interpreter = std::make_unique<AgentCommandInterpreter>(*session, context(), *shortcuts, *updates, *defaults,
                                                                *control, saver);
        // The shell's part: the reader window opens and closes at once.
        QObject::connect(&AgentWindowRequests::shared(), &AgentWindowRequests::posted, &windows,
                         [this](const QVariant& object) {
                             if (object.toString() == AgentWindowRequests::reader)
                                 session->setOpened(true);
                             else if (object.toString() == AgentWindowRequests::closeReader)
                                 session->setOpened(false);
                         });
        add(idA, "Intro/Outro", "one two three four", -1);
        add(idB, "Pinned", "alpha beta", 5)->setPinned(true);
        add(idC, "Unordered", "", std::nullopt);
        add(idD, "Old", "x", 1)->setArchived(true);
        add(idE, "Gone", "gone soon", -3)->setDeletedAt(100.0);
        add(idF, "Second", "a b", 1);
        context().save();
    }
    void TearDown() override
    {
        interpreter.reset();
        AgentControlFixture::TearDown();
    }

    ScriptContext& context() { return storage->mainContext(); }

    Script* add(const std::string& id, const char* title, const char* body, std::optional<qint64> order)
    {
        auto script = std::make_unique<Script>(QString::fromUtf8(title), QString::fromUtf8(body));
        script->setId(QUuid::fromString(QString::fromStdString(id)));
        script->setModified(1000);
        script->setCreated(900);
        script->setManualOrder(order);
        return context().insert(std::move(script));
    }

    Script* script(const std::string& id)
    {
        const QUuid uuid = QUuid::fromString(QString::fromStdString(id));
        for (Script* s : context().fetch()) {
            if (s->id() == uuid)
                return s;
        }
        return nullptr;
    }

    // The script no fixture id names, when exactly one is there.
    Script* added()
    {
        const std::set<std::string> known{idA, idB, idC, idD, idE, idF};
        Script* found = nullptr;
        for (Script* s : context().fetch()) {
            if (!known.contains(s->id().toString(QUuid::WithoutBraces).toUpper().toStdString())) {
                if (found)
                    return nullptr;
                found = s;
            }
        }
        return found;
    }

    // Reading "Intro/Outro" in an open reader window.
    void openReader()
    {
        session->prepare(*script(idA));
        session->setOpened(true);
    }

    Snapshot snapshot()
    {
        Snapshot shot;
        for (const Script* s : context().fetch())
            shot.records.push_back({s->id(), s->title(), s->body(), s->modified(), s->created(), s->manualOrder(),
                                    s->pinned(), s->archived(), s->deletedAt()});
        shot.pending = context().hasChanges();
        shot.title = session->title();
        shot.opened = session->opened();
        shot.running = session->rehearsal().running();
        shot.finished = session->rehearsal().finished();
        shot.progress = session->rehearsal().progress();
        shot.bindings = shortcuts->bindings();
        shot.shortcutError = shortcuts->error();
        shot.sort = defaults->stringValue(QStringLiteral("library.sort"));
        shot.storedBindings = defaults->dataValue(ShortcutSettings::storageKey);
        return shot;
    }

    std::unique_ptr<AgentCommandInterpreter> interpreter;
    ManualContextSaver saver;
    QObject windows;
};

struct Row {
    Row(const char* name_, Words words_, bool ok_, std::string output_,
        std::function<void(CommandTable&)> arrange_ = {}, std::function<void(CommandTable&)> check_ = {},
        bool refusalKeepsChanges_ = false)
        : name(name_)
        , words(std::move(words_))
        , ok(ok_)
        , output(std::move(output_))
        , arrange(std::move(arrange_))
        , check(std::move(check_))
        , refusalKeepsChanges(refusalKeepsChanges_)
    {
    }

    const char* name;
    Words words;
    bool ok;
    // "<new>" stands for the id of the one script the command added.
    std::string output;
    std::function<void(CommandTable&)> arrange;
    std::function<void(CommandTable&)> check;
    // A failed save keeps its changes pending; every other refusal changes nothing.
    bool refusalKeepsChanges;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class CommandTableRows : public CommandTable, public ::testing::WithParamInterface<Row> {};

TEST_P(CommandTableRows, RepliesExactlyAndLeavesTheApplicationAsItMust)
{
    const Row& row = GetParam();
    if (row.arrange)
        row.arrange(*this);
    const Snapshot before = snapshot();

    const auto started = std::chrono::steady_clock::now();
    const AgentResponse reply = interpreter->execute(row.words);
    // Even a megabyte of words is answered at once (generous for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    std::string expected = row.output;
    if (const auto marker = expected.find("<new>"); marker != std::string::npos) {
        Script* made = added();
        ASSERT_NE(made, nullptr) << "no new script";
        expected.replace(marker, 5, made->id().toString(QUuid::WithoutBraces).toUpper().toStdString());
    }
    EXPECT_EQ(reply.ok, row.ok);
    EXPECT_EQ(reply.output, expected);
    if (!row.ok && !row.refusalKeepsChanges) {
        EXPECT_EQ(snapshot(), before) << "a refusal changed something";
    }
    if (row.check)
        row.check(*this);
}

// Saved, nothing pending.
void expectSaved(CommandTable& t)
{
    EXPECT_FALSE(t.context().hasChanges());
}

std::vector<std::optional<qint64>> orders(CommandTable& t, std::initializer_list<std::string> ids)
{
    std::vector<std::optional<qint64>> result;
    for (const std::string& id : ids)
        result.push_back(t.script(id)->manualOrder());
    return result;
}

using Orders = std::vector<std::optional<qint64>>;

void failNextSave(CommandTable& t)
{
    t.saver.failNext(QStringLiteral("The disk is full."));
}

void leastOrder(CommandTable& t)
{
    t.script(idF)->setManualOrder(std::numeric_limits<qint64>::min());
    t.context().save();
}

// Two hundred characters of each kind: a letter with a combining accent, a
// family emoji joined by zero-width joiners, and a flag of two regional indicators.
const std::string accented = "a\xCC\x81";
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

const std::vector<Row> scriptRows{
    // Words no command takes.
    {"ScriptsAlone", {"scripts"}, false, unknownOrId},
    {"ScriptsUnknownSecondWord", {"scripts", "lists"}, false, unknownOrId},
    {"ShortcutsSetWithoutKey", {"shortcuts", "set", "sidebar"}, false, unknownOrId},
    {"ShortcutsGetWithMore", {"shortcuts", "get", "all"}, false, unknownOrId},
    {"ReaderOpenAlone", {"reader", "open"}, false, unknownOrId},
    {"UpdatesInstallWithoutVersion", {"updates", "install"}, false, unknownOrId},
    {"OtherFamilyWithAnId", {"settings", "set", idA}, false, unknownCommand},
    {"ReaderOpenWithMore", {"reader", "open", idA, "x"}, false, unknownCommand},
    {"ShortenedId", {"scripts", "show", "AAAAAAAA"}, false, unknownOrId},
    {"BracedId", {"scripts", "show", "{" + idA + "}"}, false, unknownOrId},
    {"UnknownVerb", {"scripts", "frobnicate", idA}, false, invalidScript},

    // List.
    {"ListScripts", {"scripts", "list"}, true, "[" + objB + "," + objA + "," + objC + "," + objF + "]"},
    {"ListArchive", {"scripts", "list", "--archived"}, true, "[" + objD + "]"},
    {"ListDeleted", {"scripts", "list", "--deleted"}, true, "[" + objE + "]"},
    // Equal orders (D and F) keep the store's order.
    {"ListAll",
     {"scripts", "list", "--all"},
     true,
     "[" + objB + "," + objE + "," + objA + "," + objC + "," + objD + "," + objF + "]"},
    {"ListUnknownFilter", {"scripts", "list", "--pinned"}, false, listUsage},
    {"ListFourWords", {"scripts", "list", "--all", "--deleted"}, false, listUsage},

    // Create.
    {"CreateTitleOnly",
     {"scripts", "create", "Q3/Q4"},
     true,
     R"({"archived":false,"deleted":false,"id":"<new>","order":-4,"pinned":false,"title":"Q3\/Q4","words":0})",
     {},
     [](CommandTable& t) {
         expectSaved(t);
         Script* made = t.added();
         EXPECT_EQ(made->body(), QString());
         EXPECT_TRUE(made->created().has_value());
         EXPECT_FALSE(made->deletedAt().has_value());
     }},
    {"CreateKeepsLeadingSpaces",
     {"scripts", "create", "  Padded", "--text", "Hello there world"},
     true,
     R"({"archived":false,"deleted":false,"id":"<new>","order":-4,"pinned":false,"title":"  Padded","words":3})",
     {},
     [](CommandTable& t) {
         expectSaved(t);
         EXPECT_EQ(t.added()->title(), QStringLiteral("  Padded"));
         EXPECT_EQ(t.added()->body(), QStringLiteral("Hello there world"));
     }},
    {"CreateBlankTitle", {"scripts", "create", "   "}, false, titleRefused},
    {"CreateLineBreakTitle", {"scripts", "create", "\n\t\r\n"}, false, titleRefused},
    {"CreateNoBreakSpaceTitle", {"scripts", "create", "\xC2\xA0\xE2\x80\xAF\xE3\x80\x80"}, false, titleRefused},
    {"CreateEmptyTitle", {"scripts", "create", ""}, false, titleRefused},
    {"CreateTitleBeforeShape", {"scripts", "create", " ", "--body", "x"}, false, titleRefused},
    {"CreateTextWithoutValue", {"scripts", "create", "T", "--text"}, false, createUsage},
    {"CreateOtherOption", {"scripts", "create", "T", "--body", "x"}, false, createUsage},
    {"CreateSixWords", {"scripts", "create", "T", "--text", "x", "y"}, false, createUsage},
    {"Create200Accented",
     {"scripts", "create", repeat(accented, 200)},
     true,
     R"({"archived":false,"deleted":false,"id":"<new>","order":-4,"pinned":false,"title":")" + repeat(accented, 200)
         + R"(","words":0})"},
    {"Create201Accented", {"scripts", "create", repeat(accented, 201)}, false, titleRefused},
    {"Create200Families",
     {"scripts", "create", repeat(family, 199) + " "},
     true,
     R"({"archived":false,"deleted":false,"id":"<new>","order":-4,"pinned":false,"title":")" + repeat(family, 199)
         + R"( ","words":0})"},
    {"Create201Families", {"scripts", "create", repeat(family, 201)}, false, titleRefused},
    {"Create201Flags", {"scripts", "create", repeat(flag, 201)}, false, titleRefused},
    {"CreateMegabyteTitle", {"scripts", "create", std::string(1'000'000, 'a')}, false, titleRefused},
    {"CreateMegabyteBody",
     {"scripts", "create", "Long", "--text", repeat("word ", 200'000)},
     true,
     R"({"archived":false,"deleted":false,"id":"<new>","order":-4,"pinned":false,"title":"Long","words":200000})",
     {},
     expectSaved},
    {"CreateBelowTheLeastOrder", {"scripts", "create", "T"}, false, noOrderLeft, leastOrder},
    // The record that could not be saved is not left behind.
    {"CreateSaveFails", {"scripts", "create", "T"}, false, diskFull, failNextSave},

    // Show.
    {"ShowLowerCaseId",
     {"scripts", "show", lower(idA)},
     true,
     R"({"archived":false,"deleted":false,"id":"AAAAAAAA-0000-4000-8000-000000000001","order":-1,"pinned":false,"text":"one two three four","title":"Intro\/Outro","words":4})"},
    {"ShowDeleted",
     {"scripts", "show", idE},
     true,
     R"({"archived":false,"deleted":true,"id":"EEEEEEEE-0000-4000-8000-000000000005","order":-3,"pinned":false,"text":"gone soon","title":"Gone","words":2})"},
    {"ShowDeletedWithMore", {"scripts", "show", idE, "x"}, false, restoreFirst},
    {"ShowWithMore", {"scripts", "show", idA, "x"}, false, invalidScript},

    // Delete for good, only from Recently Deleted.
    {"DeleteConfirmed",
     {"scripts", "delete", lower(idE), "--confirm"},
     true,
     R"({"deleted":"EEEEEEEE-0000-4000-8000-000000000005","permanent":true})",
     {},
     [](CommandTable& t) {
         expectSaved(t);
         EXPECT_EQ(t.script(idE), nullptr);
         EXPECT_EQ(t.context().fetch().size(), 5u);
     }},
    {"DeleteUnconfirmed", {"scripts", "delete", idE}, false, deleteRefused},
    {"DeleteOtherWord", {"scripts", "delete", idE, "--force"}, false, deleteRefused},
    {"DeleteOutsideRecentlyDeleted", {"scripts", "delete", idA, "--confirm"}, false, deleteRefused},
    {"DeleteSaveFails",
     {"scripts", "delete", idE, "--confirm"},
     false,
     diskFull,
     failNextSave,
     [](CommandTable& t) { EXPECT_TRUE(t.context().hasChanges()); },
     true},

    // Restore.
    {"RestoreDeleted",
     {"scripts", "restore", idE},
     true,
     R"({"archived":false,"deleted":false,"id":"EEEEEEEE-0000-4000-8000-000000000005","order":-3,"pinned":false,"title":"Gone","words":2})",
     {},
     expectSaved},
    {"RestoreArchived",
     {"scripts", "restore", idD},
     true,
     R"({"archived":false,"deleted":false,"id":"DDDDDDDD-0000-4000-8000-000000000004","order":1,"pinned":false,"title":"Old","words":1})",
     {},
     expectSaved},
    {"RestoreWithMore", {"scripts", "restore", idE, "now"}, false, restoreFirst},

    // Nothing in Recently Deleted is edited.
    {"PinDeleted", {"scripts", "pin", idE, "true"}, false, restoreFirst},
    {"UpdateDeleted", {"scripts", "update", idE, "--title", "X"}, false, restoreFirst},
    {"MoveDeleted", {"scripts", "move", idE, "--last"}, false, restoreFirst},

    // Update.
    {"UpdateTitleAndText",
     {"scripts", "update", idA, "--text", "a b c", "--title", "New"},
     true,
     R"({"archived":false,"deleted":false,"id":"AAAAAAAA-0000-4000-8000-000000000001","order":-1,"pinned":false,"title":"New","words":3})",
     {},
     [](CommandTable& t) {
         expectSaved(t);
         EXPECT_GT(t.script(idA)->modified(), 1000);
         EXPECT_EQ(t.script(idA)->body(), QStringLiteral("a b c"));
     }},
    {"UpdateEmptiesText",
     {"scripts", "update", idA, "--text", ""},
     true,
     R"({"archived":false,"deleted":false,"id":"AAAAAAAA-0000-4000-8000-000000000001","order":-1,"pinned":false,"title":"Intro\/Outro","words":0})",
     {},
     [](CommandTable& t) { EXPECT_EQ(t.script(idA)->body(), QString()); }},
    {"UpdateOptionWithoutValue",
     {"scripts", "update", idA, "--title", "T", "--text"},
     false,
     failure("A script option is missing its value.")},
    {"UpdateTitleTwice",
     {"scripts", "update", idA, "--title", "T", "--title", "U"},
     false,
     failure("Unknown or duplicate script option.")},
    {"UpdateUnknownOption",
     {"scripts", "update", idA, "--colour", "red"},
     false,
     failure("Unknown or duplicate script option.")},
    // The text pair passes, the title does not: nothing changes.
    {"UpdateBlankTitleAfterText",
     {"scripts", "update", idA, "--text", "new", "--title", "\xC2\xA0"},
     false,
     failure("Title must be 1...200 characters.")},
    {"UpdateThreeWords", {"scripts", "update", idA}, false, invalidScript},
    {"UpdateFourWords", {"scripts", "update", idA, "--title"}, false, invalidScript},
    {"UpdateSaveFails",
     {"scripts", "update", idA, "--title", "Kept"},
     false,
     diskFull,
     failNextSave,
     [](CommandTable& t) {
         EXPECT_TRUE(t.context().hasChanges());
         EXPECT_EQ(t.script(idA)->title(), QStringLiteral("Kept"));
     },
     true},

    // Pin and archive touch only their own flag.
    {"PinTrue",
     {"scripts", "pin", idA, "true"},
     true,
     R"({"archived":false,"deleted":false,"id":"AAAAAAAA-0000-4000-8000-000000000001","order":-1,"pinned":true,"title":"Intro\/Outro","words":4})",
     {},
     [](CommandTable& t) {
         expectSaved(t);
         EXPECT_EQ(t.script(idA)->modified(), 1000);
     }},
    {"UnpinPinned",
     {"scripts", "pin", idB, "false"},
     true,
     R"({"archived":false,"deleted":false,"id":"BBBBBBBB-0000-4000-8000-000000000002","order":5,"pinned":false,"title":"Pinned","words":2})"},
    {"ArchivePinned",
     {"scripts", "archive", idB, "true"},
     true,
     R"({"archived":true,"deleted":false,"id":"BBBBBBBB-0000-4000-8000-000000000002","order":5,"pinned":true,"title":"Pinned","words":2})",
     {},
     [](CommandTable& t) { EXPECT_EQ(t.script(idB)->modified(), 1000); }},
    {"PinYes", {"scripts", "pin", idA, "yes"}, false, trueOrFalse},
    {"PinThreeWords", {"scripts", "pin", idA}, false, flagUsage},
    {"ArchiveFiveWords", {"scripts", "archive", idA, "true", "true"}, false, flagUsage},

    // Trash keeps the flags, the order and the edit date.
    {"Trash",
     {"scripts", "trash", idB},
     true,
     R"({"archived":false,"deleted":true,"id":"BBBBBBBB-0000-4000-8000-000000000002","order":5,"pinned":true,"title":"Pinned","words":2})",
     {},
     [](CommandTable& t) {
         expectSaved(t);
         EXPECT_TRUE(t.script(idB)->deletedAt().has_value());
         EXPECT_EQ(t.script(idB)->modified(), 1000);
     }},
    {"TrashWithMore", {"scripts", "trash", idB, "now"}, false, invalidScript},

    // Duplicate makes a plain script at the top of the manual order.
    {"DuplicatePinnedArchived",
     {"scripts", "duplicate", idB},
     true,
     R"({"archived":false,"deleted":false,"id":"<new>","order":-4,"pinned":false,"title":"Pinned copy","words":2})",
     [](CommandTable& t) {
         t.script(idB)->setArchived(true);
         t.context().save();
     },
     [](CommandTable& t) {
         expectSaved(t);
         EXPECT_EQ(t.added()->body(), QStringLiteral("alpha beta"));
         // It leads the unpinned scripts of the scripts section.
         const json listed = json::parse(t.interpreter->execute({"scripts", "list"}).output);
         EXPECT_EQ(listed.at(0)["title"], "Pinned copy");
     }},
    {"DuplicateBelowTheLeastOrder", {"scripts", "duplicate", idA}, false, noOrderLeft, leastOrder},
    {"DuplicateSaveFails",
     {"scripts", "duplicate", idA},
     false,
     diskFull,
     failNextSave,
     [](CommandTable& t) {
         EXPECT_TRUE(t.context().hasChanges());
         EXPECT_EQ(t.context().fetch().size(), 7u);
     },
     true},

    // Move renumbers the section from 0 and sorts the library by hand.
    {"MoveLast",
     {"scripts", "move", idA, "--last"},
     true,
     R"({"archived":false,"deleted":false,"id":"AAAAAAAA-0000-4000-8000-000000000001","order":3,"pinned":false,"title":"Intro\/Outro","words":4})",
     [](CommandTable& t) { t.defaults->setString(QStringLiteral("library.sort"), QStringLiteral("Title")); },
     [](CommandTable& t) {
         expectSaved(t);
         EXPECT_EQ(orders(t, {idC, idF, idB, idA, idD, idE}), (Orders{0, 1, 2, 3, 1, -3}));
         EXPECT_EQ(t.defaults->stringValue(QStringLiteral("library.sort")), QStringLiteral("Manual"));
     }},
    {"MoveBeforeLowerCaseId",
     {"scripts", "move", idF, "--before", lower(idC)},
     true,
     R"({"archived":false,"deleted":false,"id":"FFFFFFFF-0000-4000-8000-000000000006","order":1,"pinned":false,"title":"Second","words":2})",
     {},
     [](CommandTable& t) {
         EXPECT_EQ(orders(t, {idA, idF, idC, idB, idD}), (Orders{0, 1, 2, 3, 1}));
     }},
    {"MoveInTheArchive",
     {"scripts", "move", idD, "--last"},
     true,
     R"({"archived":true,"deleted":false,"id":"DDDDDDDD-0000-4000-8000-000000000004","order":0,"pinned":false,"title":"Old","words":1})",
     {},
     [](CommandTable& t) {
         EXPECT_EQ(orders(t, {idA, idB, idF}), (Orders{-1, 5, 1}));
     }},
    {"MoveBeforeOtherPinGroup", {"scripts", "move", idA, "--before", idB}, false, moveRefused},
    {"MoveBeforeItself", {"scripts", "move", idA, "--before", idA}, false, moveRefused},
    {"MoveBeforeOtherSection", {"scripts", "move", idA, "--before", idD}, false, moveRefused},
    {"MoveBeforeDeleted", {"scripts", "move", idA, "--before", idE}, false, moveRefused},
    {"MoveBeforeNothing", {"scripts", "move", idA, "--before"}, false, moveRefused},
    {"MoveFirst", {"scripts", "move", idA, "--first"}, false, moveRefused},
    {"MoveLastWithMore", {"scripts", "move", idA, "--last", idC}, false, moveRefused},
    {"MoveSixWords", {"scripts", "move", idA, "--before", idC, "x"}, false, invalidScript},
    // The sort is written before the save and stays.
    {"MoveSaveFails",
     {"scripts", "move", idA, "--last"},
     false,
     diskFull,
     failNextSave,
     [](CommandTable& t) {
         EXPECT_TRUE(t.context().hasChanges());
         EXPECT_EQ(t.defaults->stringValue(QStringLiteral("library.sort")), QStringLiteral("Manual"));
     },
     true},

    // Reader open prepares the session and never saves.
    {"OpenReader",
     {"reader", "open", lower(idA)},
     true,
     R"({"opened":"AAAAAAAA-0000-4000-8000-000000000001"})",
     [](CommandTable& t) {
         t.session->prepare(*t.script(idF));
         t.session->setOpened(true);
         t.session->toggleReading();
         t.script(idB)->setTitle(QStringLiteral("Unsaved"));
     },
     [](CommandTable& t) {
         EXPECT_TRUE(t.session->opened());
         EXPECT_EQ(t.session->title(), QStringLiteral("Intro/Outro"));
         EXPECT_FALSE(t.session->rehearsal().running());
         EXPECT_EQ(t.session->rehearsal().progress(), 0);
         EXPECT_EQ(t.session->rehearsal().plan().wordCount(), 4);
         // The pending change stays pending.
         EXPECT_TRUE(t.context().hasChanges());
     }},
    {"OpenArchived", {"reader", "open", idD}, true, R"({"opened":"DDDDDDDD-0000-4000-8000-000000000004"})"},
    {"OpenEmpty", {"reader", "open", idC}, false, openRefused},
    {"OpenBlank",
     {"reader", "open", idC},
     false,
     openRefused,
     [](CommandTable& t) {
         t.script(idC)->setBody(QString::fromUtf8(" \n\xC2\xA0"));
         t.context().save();
     }},
    {"OpenDeleted", {"reader", "open", idE}, false, openRefused},
};

INSTANTIATE_TEST_SUITE_P(Scripts, CommandTableRows, ::testing::ValuesIn(scriptRows),
                         [](const ::testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

void runningAt(CommandTable& t, double fraction)
{
    t.openReader();
    t.session->seekReading(fraction);
    t.session->toggleReading();
}

const std::vector<Row> readerRows{
    // The open check comes before the verb.
    {"PlayClosed", {"reader", "play"}, false, readerClosed},
    {"UnknownVerbClosed", {"reader", "dance"}, false, readerClosed},
    {"SeekClosed", {"reader", "seek", "0.5"}, false, readerClosed},
    {"Play", {"reader", "play"}, true, status("Reading", "0"), [](CommandTable& t) { t.openReader(); }},
    {"PlayWhileReading",
     {"reader", "play"},
     true,
     status("Reading", "0.5"),
     [](CommandTable& t) { runningAt(t, 0.5); }},
    {"PlayAfterTheEnd",
     {"reader", "play"},
     true,
     status("Reading", "0"),
     [](CommandTable& t) {
         t.openReader();
         t.session->seekReading(1);
     }},
    {"Pause", {"reader", "pause"}, true, status("Paused", "0.5"), [](CommandTable& t) { runningAt(t, 0.5); }},
    {"Rewind",
     {"reader", "rewind"},
     true,
     status("Paused", "0"),
     [](CommandTable& t) { runningAt(t, 0.75); },
     [](CommandTable& t) { EXPECT_EQ(t.session->rehearsal().plan().wordCount(), 4); }},
    // The shell closes the window at once; the reply shows it.
    {"Close", {"reader", "close"}, true, status("Paused", "0.5", false), [](CommandTable& t) { runningAt(t, 0.5); }},
    {"SeekQuarter",
     {"reader", "seek", "0.25"},
     true,
     status("Paused", "0.25"),
     [](CommandTable& t) { t.openReader(); }},
    {"SeekWhileReading",
     {"reader", "seek", "0.25"},
     true,
     status("Reading", "0.25"),
     [](CommandTable& t) { runningAt(t, 0.75); }},
    {"SeekToTheEnd",
     {"reader", "seek", "1"},
     true,
     status("Complete", "1"),
     [](CommandTable& t) { runningAt(t, 0); },
     [](CommandTable& t) { EXPECT_FALSE(t.session->rehearsal().running()); }},
    {"SeekZero", {"reader", "seek", "0e0"}, true, status("Paused", "0"), [](CommandTable& t) { t.openReader(); }},
    {"SeekAbove", {"reader", "seek", "1.5"}, false, seekRefused, [](CommandTable& t) { t.openReader(); }},
    {"SeekBelow", {"reader", "seek", "-0.1"}, false, seekRefused, [](CommandTable& t) { t.openReader(); }},
    {"SeekNaN", {"reader", "seek", "nan"}, false, seekRefused, [](CommandTable& t) { t.openReader(); }},
    {"SeekText", {"reader", "seek", "half"}, false, seekRefused, [](CommandTable& t) { t.openReader(); }},
    {"SeekEmpty", {"reader", "seek", ""}, false, seekRefused, [](CommandTable& t) { t.openReader(); }},
    {"SeekWithoutFraction", {"reader", "seek"}, false, unknownReader, [](CommandTable& t) { t.openReader(); }},
    {"PlayWithMore", {"reader", "play", "now"}, false, unknownReader, [](CommandTable& t) { t.openReader(); }},
    {"UnknownVerb", {"reader", "Play"}, false, unknownReader, [](CommandTable& t) { t.openReader(); }},
};

INSTANTIATE_TEST_SUITE_P(Reader, CommandTableRows, ::testing::ValuesIn(readerRows),
                         [](const ::testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

std::string shortcutList(const std::string& sidebar, const std::string& playback, const std::string& restart)
{
    return R"([{"action":"sidebar","command":true,)" + sidebar + R"(},{"action":"playback","command":true,)" + playback
           + R"(},{"action":"restart","command":true,)" + restart
           + R"(},{"action":"closeReader","command":true,"key":"","option":false,"shift":false}])";
}

const std::string unbound = R"("key":"","option":false,"shift":false)";
const std::string ctrlB = R"("key":"b","option":false,"shift":false)";

void storedAs(CommandTable& t, const char* action, const ShortcutBinding& binding)
{
    const auto stored = ShortcutSettings::decode(t.defaults->dataValue(ShortcutSettings::storageKey).value_or(""));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->value(QString::fromLatin1(action)), binding);
    EXPECT_FALSE(t.shortcuts->error().has_value());
}

// A refused shortcut leaves the bindings and the stored ones as they were and
// says why in the store, as the Shortcuts pane shows it.
void keptDefaults(CommandTable& t)
{
    EXPECT_EQ(t.shortcuts->bindings(), ShortcutSettings::defaultBindings());
    EXPECT_FALSE(t.defaults->dataValue(ShortcutSettings::storageKey).has_value());
    EXPECT_TRUE(t.shortcuts->error().has_value());
}

const std::vector<Row> shortcutRows{
    {"GetDefaults", {"shortcuts", "get"}, true, defaultShortcuts},
    {"ReservedWithoutOption",
     {"shortcuts", "set", "playback", "p"},
     false,
     failure("That shortcut is reserved for a standard computer command. Add Option or choose another key."),
     {},
     keptDefaults,
     true},
    {"ReservedWithOption",
     {"shortcuts", "set", "playback", "p", "--option"},
     true,
     shortcutList(ctrlB, R"("key":"p","option":true,"shift":false)", unbound),
     {},
     [](CommandTable& t) {
         storedAs(t, "playback", {QStringLiteral("p"), false, true});
     }},
    {"Taken",
     {"shortcuts", "set", "restart", "b"},
     false,
     failure("That shortcut is already assigned to another action."),
     {},
     keptDefaults,
     true},
    {"TakenKeyWithShift",
     {"shortcuts", "set", "restart", "b", "--shift", "--shift"},
     true,
     shortcutList(ctrlB, unbound, R"("key":"b","option":false,"shift":true)"),
     {},
     [](CommandTable& t) {
         storedAs(t, "restart", {QStringLiteral("b"), true, false});
     }},
    {"DigitWithBothFlags",
     {"shortcuts", "set", "closeReader", "7", "--option", "--shift"},
     true,
     R"([{"action":"sidebar","command":true,"key":"b","option":false,"shift":false},)"
     R"({"action":"playback","command":true,"key":"","option":false,"shift":false},)"
     R"({"action":"restart","command":true,"key":"","option":false,"shift":false},)"
     R"({"action":"closeReader","command":true,"key":"7","option":true,"shift":true}])"},
    // "none" removes the shortcut and keeps the flags given.
    {"NoneKeepsFlags",
     {"shortcuts", "set", "sidebar", "none", "--shift"},
     true,
     shortcutList(R"("key":"","option":false,"shift":true)", unbound, unbound),
     {},
     [](CommandTable& t) {
         storedAs(t, "sidebar", {QString(), true, false});
     }},
    // A refusal earlier is cleared by an accepted change.
    {"AcceptedClearsError",
     {"shortcuts", "set", "restart", "r"},
     true,
     shortcutList(ctrlB, unbound, R"("key":"r","option":false,"shift":false)"),
     [](CommandTable& t) {
         t.interpreter->execute({"shortcuts", "set", "playback", "p"});
     },
     [](CommandTable& t) { EXPECT_FALSE(t.shortcuts->error().has_value()); }},
    {"UpperCaseKey", {"shortcuts", "set", "sidebar", "B"}, false, shortcutUsage},
    {"TwoLetters", {"shortcuts", "set", "sidebar", "ab"}, false, shortcutUsage},
    {"Punctuation", {"shortcuts", "set", "sidebar", "-"}, false, shortcutUsage},
    {"AccentedKey", {"shortcuts", "set", "sidebar", "\xC3\xA9"}, false, shortcutUsage},
    {"CombiningKey", {"shortcuts", "set", "sidebar", "a\xCC\x81"}, false, shortcutUsage},
    {"EmptyKey", {"shortcuts", "set", "sidebar", ""}, false, shortcutUsage},
    {"UnknownFlag", {"shortcuts", "set", "sidebar", "b", "--control"}, false, shortcutUsage},
    {"ActionCase", {"shortcuts", "set", "Sidebar", "b"}, false, shortcutUsage},
    {"UnknownAction", {"shortcuts", "set", "quit", "k"}, false, shortcutUsage},
    {"Reset",
     {"shortcuts", "reset"},
     true,
     defaultShortcuts,
     [](CommandTable& t) {
         t.interpreter->execute({"shortcuts", "set", "sidebar", "none"});
         t.interpreter->execute({"shortcuts", "set", "playback", "p"});
     },
     [](CommandTable& t) {
         storedAs(t, "sidebar", {QStringLiteral("b"), false, false});
     }},
};

INSTANTIATE_TEST_SUITE_P(Shortcuts, CommandTableRows, ::testing::ValuesIn(shortcutRows),
                         [](const ::testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

// This build's updater has no signing key.
const std::vector<Row> updateRows{
    {"UpdatesStatus",
     {"updates", "status"},
     true,
     R"({"can-cancel":false,"can-check":false,"can-install":false,"message":"Update signing is not configured for this build.","phase":"unavailable"})"},
    {"UpdatesCheck", {"updates", "check"}, false, failure("Updater is busy or unavailable. Run updates status.")},
    {"AppUpdate",
     {"app", "update", "2.0"},
     false,
     failure("No installable update matches that version. Run updates check, then updates status.")},
    {"UpdatesDismiss", {"updates", "dismiss"}, false, failure("No update result dialog is open.")},
    {"UpdatesCancel", {"updates", "cancel"}, false, failure("No cancellable update is in progress.")},
    {"UpdatesStatusWithMore", {"updates", "status", "now"}, false, unknownOrId},
};

INSTANTIATE_TEST_SUITE_P(Updates, CommandTableRows, ::testing::ValuesIn(updateRows),
                         [](const ::testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

QStringList titles(const QList<Script*>& scripts)
{
    QStringList result;
    for (const Script* script : scripts)
        result << script->title();
    return result;
}

TEST_F(CommandTable, TheLibraryWindowShowsWhatAgentsChange)
{
    LibraryModel library(context(), *defaults);
    library.setSortMode(QStringLiteral("Title"));
    ASSERT_EQ(titles(library.filtered()), (QStringList{QStringLiteral("Pinned"), QStringLiteral("Intro/Outro"),
                                                       QStringLiteral("Second"), QStringLiteral("Unordered")}));

    ASSERT_TRUE(interpreter->execute({"scripts", "create", "New"}).ok);
    ASSERT_TRUE(interpreter->execute({"scripts", "move", idA, "--last"}).ok);
    ASSERT_TRUE(interpreter->execute({"scripts", "trash", idF}).ok);
    ASSERT_TRUE(interpreter->execute({"scripts", "archive", idC, "true"}).ok);
    // The move switched the window to the manual order.
    QTRY_COMPARE_WITH_TIMEOUT(
        titles(library.filtered()),
        (QStringList{QStringLiteral("Pinned"), QStringLiteral("New"), QStringLiteral("Intro/Outro")}), generousMs);
    EXPECT_EQ(library.sortMode(), QStringLiteral("Manual"));
    library.pickSection(LibrarySection::recentlyDeleted);
    EXPECT_EQ(titles(library.filtered()), (QStringList{QStringLiteral("Second"), QStringLiteral("Gone")}));
    library.pickSection(LibrarySection::archive);
    EXPECT_EQ(titles(library.filtered()), (QStringList{QStringLiteral("Unordered"), QStringLiteral("Old")}));
}

TEST_F(CommandTable, WordCountsFollowEveryChangeOfAText)
{
    const auto wordsOf = [this](const std::string& id) {
        return json::parse(interpreter->execute({"scripts", "show", id}).output)["words"];
    };
    ASSERT_EQ(wordsOf(idA), 4);
    // Written elsewhere (the editor, sync), saved or not.
    script(idA)->setBody(QStringLiteral("one two"));
    EXPECT_EQ(wordsOf(idA), 2);
    const json listed = json::parse(interpreter->execute({"scripts", "list"}).output);
    EXPECT_EQ(listed.at(1)["words"], 2);
    // A rollback brings the saved text back.
    context().rollback();
    EXPECT_EQ(wordsOf(idA), 4);
    ASSERT_TRUE(interpreter->execute({"scripts", "update", idA, "--text", "a b c d e"}).ok);
    EXPECT_EQ(wordsOf(idA), 5);
}

TEST_F(AgentControlFixture, NewScriptsTakeOrdersDownwardsFromMinusOne)
{
    AgentCommandInterpreter interpreter(*session, storage->mainContext(), *shortcuts, *updates, *defaults, *control);
    EXPECT_EQ(interpreter.execute({"scripts", "list"}).output, "[]");
    EXPECT_EQ(json::parse(interpreter.execute({"scripts", "create", "First"}).output)["order"], -1);
    EXPECT_EQ(json::parse(interpreter.execute({"scripts", "create", "Second"}).output)["order"], -2);
    const json listed = json::parse(interpreter.execute({"scripts", "list"}).output);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["title"], "Second");

    // What was saved is in the file.
    storage.reset();
    storage = ScriptContainer::open(std::filesystem::path(root.path().toStdString()) / "library.store");
    EXPECT_EQ(storage->mainContext().fetch().size(), 2u);
}

} // namespace
