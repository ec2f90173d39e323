// The script commands whose words are made, not written out: titles of two
// hundred and more characters of each kind and a megabyte of words, each checked
// by its exact reply, then the store, the user defaults, the shortcut store and the
// reading session. Every refusal must leave all of them as they were. The written-out
// cases are recorded under tests/data/agent-commands (AgentCommandGoldenTest).
#include "AgentCommandInterpreter.h"
#include "AgentTestFixture.h"
#include "LibraryModel.h"
#include "LibrarySection.h"
#include "QtPrinters.h"
#include "Script.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>

namespace {

using Words = AgentCommandInterpreter::Words;
using nlohmann::json;

std::string failure(const std::string& text)
{
    return AgentCommand::failure(text).output;
}

const std::string titleRefused = failure("Provide a title of 1...200 characters.");

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct Row {
    Row(const char* name_, Words words_, bool ok_, std::string output_, std::function<void(CommandTable&)> check_ = {})
        : name(name_)
        , words(std::move(words_))
        , ok(ok_)
        , output(std::move(output_))
        , check(std::move(check_))
    {
    }

    const char* name;
    Words words;
    bool ok;
    // "<new>" stands for the id of the one script the command added.
    std::string output;
    std::function<void(CommandTable&)> check;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class CommandTableRows : public CommandTable, public ::testing::WithParamInterface<Row> {};

TEST_P(CommandTableRows, RepliesExactlyAndLeavesTheApplicationAsItMust)
{
    const Row& row = GetParam();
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
    if (!row.ok) {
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

// Two hundred characters of each kind: a letter with a combining accent, a
// family emoji joined by zero-width joiners, and a flag of two regional indicators.
const std::string accented = "a\xCC\x81";
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

const std::vector<Row> scriptRows{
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
     expectSaved},
};

INSTANTIATE_TEST_SUITE_P(Scripts, CommandTableRows, ::testing::ValuesIn(scriptRows),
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

TEST_F(CommandTable, AListTakesWordCountsFromTheStoreAndReadsNoText)
{
    reopenStore();
    const json listed = json::parse(interpreter->execute({"scripts", "list", "--all"}).output);
    std::map<std::string, int> words;
    for (const json& object : listed)
        words[object.at("id").get<std::string>()] = object.at("words").get<int>();
    EXPECT_EQ(words, (std::map<std::string, int>{{idA, 4}, {idB, 2}, {idC, 0}, {idD, 1}, {idE, 2}, {idF, 2}}));
    for (const Script* listedScript : context().fetch())
        EXPECT_FALSE(listedScript->bodyLoaded()) << listedScript->title().toStdString();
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
