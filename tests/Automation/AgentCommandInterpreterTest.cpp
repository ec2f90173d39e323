// The agent command table: the size guard, the matching order, status, the
// window requests, quitting, and reading and storing settings. Each accepted and
// refused settings change is a recorded case under tests/data/agent-commands.
#include "AgentCommandInterpreter.h"
#include "AgentTestFixture.h"
#include "AgentWindowRequests.h"
#include "Preferences.h"
#include "QtPrinters.h"
#include "Script.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

using Words = AgentCommandInterpreter::Words;
using nlohmann::json;

class InterpreterTest : public AgentControlFixture {
protected:
    void SetUp() override
    {
        AgentControlFixture::SetUp();
        // The interpreter refers to the fixture's session, store context, shortcuts, updates,
        // defaults and control, so it is reset in TearDown before the fixture releases them.
        interpreter = std::make_unique<AgentCommandInterpreter>(*session, storage->mainContext(), *shortcuts, *updates,
                                                                *defaults, *control);
    }
    void TearDown() override
    {
        interpreter.reset();
        AgentControlFixture::TearDown();
    }

    // Calls the interpreter directly, with no request file or token in between.
    AgentResponse run(const Words& words) { return interpreter->execute(words); }
    // Throws if the reply is not JSON, which makes a broken settings reply fail the test that
    // reads it.
    json settings() { return json::parse(run({"settings", "get"}).output); }

    std::unique_ptr<AgentCommandInterpreter> interpreter;
};

std::string failureText(const std::string& text)
{
    // Built from the same failure helper the interpreter uses, so the expected text has the exact
    // encoding of a real refusal.
    return AgentCommand::failure(text).output;
}

const std::string sizeRefusal = failureText("Invalid command size. Run --help.");
const std::string unknownOrId = failureText("Unknown command or script ID. Run --help or scripts list.");

TEST_F(InterpreterTest, TheSizeGuardCountsWordsAndBytes)
{
    // No words at all is refused by the size guard, the same as too many.
    EXPECT_EQ(run({}).output, sizeRefusal);
    // Seventeen words are one too many; the reply is the size refusal, not a lookup failure.
    EXPECT_EQ(run(Words(17, "status")).output, sizeRefusal);
    // Sixteen words pass the guard and end in the script family.
    EXPECT_EQ(run(Words(16, "status")).output, unknownOrId);
    // A word of exactly 1,000,000 UTF-8 bytes passes; one more byte does not.
    std::string word;
    // Each é takes two UTF-8 bytes, so 500,000 of them make 1,000,000 bytes in 500,000 characters,
    // which shows the limit counts bytes.
    for (int i = 0; i < 500'000; ++i)
        word += "\xC3\xA9"; // é
    EXPECT_EQ(run({"status", word}).output, unknownOrId);
    EXPECT_EQ(run({"status", word + "a"}).output, sizeRefusal);
}

TEST_F(InterpreterTest, WordsNoEntryTakesEndInTheScriptFamily)
{
    // Matching is exact and case-sensitive: extra or missing words, a capital letter or a leading
    // space all fall through to the script-ID lookup.
    for (const Words& words : {Words{"status", "now"}, Words{"settings", "set", "text-size"}, Words{"Status"},
                               Words{"app"}, Words{"settings", "get", "all"}, Words{" status"}})
        EXPECT_EQ(run(words).output, unknownOrId) << ::testing::PrintToString(words);
}

TEST_F(InterpreterTest, StatusDescribesTheSessionAndEscapesSlashes)
{
    AgentResponse reply = run({"status"});
    EXPECT_TRUE(reply.ok);
    // A fresh fixture reports the defaults: access on, reader closed and paused, progress zero and
    // the reader's own title.
    EXPECT_EQ(
        reply.output,
        R"({"agentAccess":true,"app":"Quillory","progress":0,"readerOpen":false,"readerState":"Paused","title":"Reader"})");

    // A title with a slash and a non-ASCII dash shows that the reply escapes the slash as \/ but
    // writes the dash unescaped.
    Script* script = storage->mainContext().insert(
        std::make_unique<Script>(QStringLiteral("Q3/Q4 – Ansprache"), QStringLiteral("Guten Morgen.")));
    session->prepare(*script);
    session->setOpened(true);
    // Switching access off changes the status reply's "agentAccess" but the interpreter still
    // answers when called directly.
    control->setEnabled(false);
    reply = run({"status"});
    EXPECT_EQ(
        reply.output,
        R"({"agentAccess":false,"app":"Quillory","progress":0,"readerOpen":true,"readerState":"Paused","title":"Q3\/Q4 – Ansprache"})");
}

TEST_F(InterpreterTest, WindowCommandsPostTheirRequest)
{
    QSignalSpy posted(&AgentWindowRequests::shared(), &AgentWindowRequests::posted);
    EXPECT_EQ(run({"app", "library"}).output, R"({"opened":"library"})");
    EXPECT_EQ(run({"app", "settings"}).output, R"({"opened":"settings"})");
    // Each command posts exactly one request to the shared window-request object, carrying the
    // window's name as its first argument.
    ASSERT_EQ(posted.count(), 2);
    EXPECT_EQ(posted.at(0).at(0).toString(), QStringLiteral("library"));
    EXPECT_EQ(posted.at(1).at(0).toString(), QStringLiteral("settings"));
}

TEST_F(InterpreterTest, QuitSavesRepliesAndThenEndsTheRun)
{
    // An unsaved insert shows that quit saves before it replies.
    storage->mainContext().insert(std::make_unique<Script>(QStringLiteral("Kept"), QString()));
    QSignalSpy quitting(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);
    const AgentResponse reply = run({"app", "quit"});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.output, R"({"accepted":true,"action":"quit"})");
    EXPECT_FALSE(storage->mainContext().hasChanges());
    // The end comes later, after the reply is written.
    EXPECT_EQ(quitting.count(), 0);
}

TEST_F(InterpreterTest, SettingsGetReportsDefaultsThenStoredValues)
{
    // Nothing stored yet: every setting is reported at its default, keys in alphabetical order.
    EXPECT_EQ(run({"settings", "get"}).output,
              R"({"agent-access":true,"appearance":"System","automatic-downloads-available":false,)"
              R"("automatic-update-checks":false,"automatic-update-downloads":false,"library-sort":"Manual",)"
              R"("reading-mode":"Full script","reading-pace":140,"sidebar":true,"text-size":34,"typeface":"System"})");
    defaults->setDouble(Preferences::readerWpm.key, 152.5);
    defaults->setInteger(Preferences::readerFace.key, 7);
    defaults->setBool(Preferences::readerMode.key, true);
    defaults->setString(Preferences::readerPoints.key, QStringLiteral("big"));
    // Stored values of another type are handled per setting: the integer typeface is reported as
    // the text "7", while the boolean mode and the string text size give their defaults.
    const json reply = settings();
    EXPECT_EQ(reply["reading-pace"], 152.5);
    EXPECT_EQ(reply["typeface"], "7");
    EXPECT_EQ(reply["reading-mode"], "Full script");
    EXPECT_EQ(reply["text-size"], 34);
}

TEST_F(InterpreterTest, SettingsAreStoredInTheReadersKeysAndTypes)
{
    // Values go into the reader's own keys: "34.0" and "165" are stored as doubles, the typeface
    // as text, and the sidebar setting reaches the session's visibility.
    ASSERT_TRUE(run({"settings", "set", "text-size", "34.0"}).ok);
    ASSERT_TRUE(run({"settings", "set", "reading-pace", "165"}).ok);
    ASSERT_TRUE(run({"settings", "set", "typeface", "Mono"}).ok);
    ASSERT_TRUE(run({"settings", "set", "sidebar", "false"}).ok);
    EXPECT_EQ(defaults->doubleValue(Preferences::readerPoints.key), 34.0);
    EXPECT_EQ(defaults->doubleValue(Preferences::readerWpm.key), 165.0);
    EXPECT_EQ(defaults->stringValue(Preferences::readerFace.key), QStringLiteral("Mono"));
    EXPECT_FALSE(session->sidebarVisible());
    // Switching access off still gets this request's full reply; it is stored.
    const AgentResponse reply = run({"settings", "set", "agent-access", "false"});
    EXPECT_TRUE(reply.ok);
    EXPECT_FALSE(control->enabled());
    EXPECT_EQ(defaults->boolValue(QuilloryAgentControl::accessKey), false);
}

} // namespace
