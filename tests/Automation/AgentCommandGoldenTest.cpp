// The command table against recorded exchanges: one folder per case under
// tests/data/agent-commands with the request file an agent writes, the exact reply
// file it gets back and, where needed, the state before and checks after
// (tests/data/agent-commands/README.md describes the files). Every case also runs
// where the C library reads "20,5" as a number, so no reply depends on the locale.
#include "AgentTestFixture.h"
#include "GoldenCases.h"
#include "QtPrinters.h"

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <fstream>
#include <sstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Words = AgentCommandInterpreter::Words;

// Every folder directly under this one is one recorded case; the case name is the folder name, and
// it comes from the same folder the parameters are listed from.
const fs::path casesFolder = fs::path(TEST_DATA_DIR) / "agent-commands";

// Reads the whole file byte for byte, with no line-ending translation, so a reply compares
// exactly; a file that cannot be opened gives nullopt, which callers treat as "this case has no
// such file".
std::optional<std::string> readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The next search starts after the inserted text, not after the match, so a replacement that
    // itself contains `from` is never scanned again and the loop always ends.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string upperId(const Script& script)
{
    // Ids appear in replies as bare upper-case UUID text, so the braces are dropped and the
    // letters raised before a recorded "$NEW" is swapped for them.
    return script.id().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

QString text(const json& value)
{
    // Throws if the JSON value is not a string, so a malformed setup or expect file fails the case
    // rather than comparing against an empty text.
    return QString::fromStdString(value.get<std::string>());
}

// While it lives, the process may not write a byte to any file, the way a full
// disk refuses writes whoever the user is; SQLite sees each of its writes fail.
class FileWritesRefused {
public:
    FileWritesRefused()
    {
        // Setting the file-size limit alone would let the kernel send SIGXFSZ, which ends the
        // process by default; ignoring it makes each refused write fail with an error code
        // instead.
        signalAction_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &limit_);
        rlimit none = limit_;
        // A soft limit of zero stops any write that would grow a file past zero bytes, while the
        // hard limit stays as it was, so the destructor may raise the soft limit back.
        none.rlim_cur = 0;
        // Only a successful setrlimit counts; the caller checks this flag before trusting that
        // writes were really refused.
        refused_ = setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~FileWritesRefused()
    {
        // Restores the limit first and only then the signal action, so no moment exists where
        // writes are refused and SIGXFSZ would kill the process.
        setrlimit(RLIMIT_FSIZE, &limit_);
        std::signal(SIGXFSZ, signalAction_);
    }
    // Copying is ruled out because two destructors would each restore the saved limit and signal
    // action.
    FileWritesRefused(const FileWritesRefused&) = delete;
    FileWritesRefused& operator=(const FileWritesRefused&) = delete;

    bool refused() const { return refused_; }

private:
    rlimit limit_{};
    void (*signalAction_)(int) = SIG_DFL;
    bool refused_ = false;
};

// Maps each member of a setup "updater" object onto the scripted updater state; members left out
// keep ScriptedState's own defaults, and an unknown member is a non-fatal failure, so the
// remaining members are still read.
UpdatesTest::ScriptedState updateState(const json& members)
{
    UpdatesTest::ScriptedState state;
    for (const auto& [member, value] : members.items()) {
        if (member == "phase")
            state.phase = value.get<std::string>();
        else if (member == "version")
            state.version = value.get<std::string>();
        else if (member == "message")
            state.message = value.get<std::string>();
        else if (member == "choice")
            state.choice = value.get<bool>();
        else if (member == "cancellation")
            state.cancellation = value.get<bool>();
        else if (member == "ready-button")
            state.readyButton = value.get<bool>();
        else if (member == "result-window")
            state.resultWindow = value.get<bool>();
        else
            ADD_FAILURE() << "unknown updater member " << member;
    }
    return state;
}

QStringList texts(const json& values)
{
    QStringList list;
    for (const json& value : values)
        list << text(value);
    return list;
}

class AgentCommandGolden : public CommandTable, public ::testing::WithParamInterface<std::tuple<std::string, bool>> {
public:
    // With the second parameter true, the whole case runs under a German locale so decimal commas
    // in the C library cannot leak into replies; a locale that cannot be set stops the case.
    void SetUp() override
    {
        CommandTable::SetUp();
        if (std::get<1>(GetParam())) {
            ASSERT_TRUE(useGermanLocale());
        }
    }
    void TearDown() override
    {
        // Puts the C locale back before the base tear-down, so neither the fixture's own clean-up
        // nor the next parameterised case runs with German numbers.
        std::setlocale(LC_ALL, "C");
        CommandTable::TearDown();
    }

    fs::path folder() const { return casesFolder / std::get<0>(GetParam()); }

    // Replays setup.json in order; each step is an array whose first element names the verb and
    // the rest are its arguments, for example ["seek", 0.5] or ["command", "settings", "get"].
    void arrange(const json& steps)
    {
        for (const json& step : steps) {
            const std::string verb = step.at(0).get<std::string>();
            if (verb == "reader") {
                session->prepare(*script(step.at(1).get<std::string>()));
                session->setOpened(true);
            } else if (verb == "seek") {
                session->seekReading(step.at(1).get<double>());
            } else if (verb == "play") {
                // Only starts reading when it is paused, because toggleReading on a running
                // session would pause it instead.
                if (!session->isReading())
                    session->toggleReading();
            } else if (verb == "edit") {
                edit(step);
            } else if (verb == "save") {
                context().save();
            } else if (verb == "fail-next-save") {
                saver.failNext(text(step.at(1)));
            } else if (verb == "updater") {
                useScriptedUpdates(updateState(step.at(1)));
            } else if (verb == "disk-full") {
                // Only noted here; the refusal of file writes is applied around the request
                // itself, so setup steps such as "save" still write normally.
                diskFull = true;
            } else if (verb == "default") {
                defaults->setString(text(step.at(1)), text(step.at(2)));
            } else if (verb == "command") {
                // Every element after the verb is one word, passed to the interpreter exactly as a
                // client's argument list would be; its reply is discarded.
                Words words;
                for (auto word = step.begin() + 1; word != step.end(); ++word)
                    words.push_back(word->get<std::string>());
                interpreter->execute(words);
            } else {
                // FAIL and the ASSERTs in edit only return from the helper that hit them, which is
                // why the test body checks HasFatalFailure after arrange.
                FAIL() << "unknown set-up step " << step.dump();
            }
        }
    }

    void edit(const json& step)
    {
        Script* target = script(step.at(1).get<std::string>());
        ASSERT_NE(target, nullptr) << step.dump();
        const std::string field = step.at(2).get<std::string>();
        const json& value = step.at(3);
        if (field == "title")
            target->setTitle(text(value));
        else if (field == "body")
            target->setBody(text(value));
        else if (field == "order")
            target->setManualOrder(value.get<qint64>());
        else if (field == "archived")
            target->setArchived(value.get<bool>());
        else
            FAIL() << "unknown field in " << step.dump();
    }

    // `id` is a fixture id or "$NEW" once it has been replaced.
    void checkScript(const std::string& id, const json& wanted)
    {
        const Script* found = script(id);
        if (wanted.is_null()) {
            EXPECT_EQ(found, nullptr) << id << " is still there";
            return;
        }
        ASSERT_NE(found, nullptr) << id;
        // Only the fields the case names are checked; "edited" compares the modified stamp against
        // 1000, true wanting a later stamp and false wanting exactly 1000.
        for (const auto& [field, value] : wanted.items()) {
            if (field == "title")
                EXPECT_EQ(found->title(), text(value)) << id;
            else if (field == "body")
                EXPECT_EQ(found->body(), text(value)) << id;
            else if (field == "order")
                EXPECT_EQ(found->manualOrder(),
                          value.is_null() ? std::nullopt : std::optional<qint64>(value.get<qint64>()))
                    << id;
            else if (field == "edited" && value.get<bool>())
                EXPECT_GT(found->modified(), 1000) << id;
            else if (field == "edited")
                EXPECT_EQ(found->modified(), 1000) << id;
            else if (field == "created")
                EXPECT_EQ(found->created().has_value(), value.get<bool>()) << id;
            else if (field == "deleted")
                EXPECT_EQ(found->deletedAt().has_value(), value.get<bool>()) << id;
            else
                ADD_FAILURE() << "unknown script field " << field;
        }
    }

    void checkReader(const json& wanted)
    {
        for (const auto& [field, value] : wanted.items()) {
            if (field == "open")
                EXPECT_EQ(session->opened(), value.get<bool>());
            else if (field == "title")
                EXPECT_EQ(session->title(), text(value));
            else if (field == "reading")
                EXPECT_EQ(session->rehearsal().running(), value.get<bool>());
            else if (field == "progress")
                EXPECT_EQ(session->rehearsal().progress(), value.get<double>());
            else if (field == "words")
                EXPECT_EQ(session->rehearsal().plan().wordCount(), value.get<int>());
            else
                ADD_FAILURE() << "unknown reader field " << field;
        }
    }

    void checkShortcuts(const json& wanted)
    {
        // The message of a present error is printed on failure so a wrong error can be read from
        // the test output.
        if (wanted.contains("error")) {
            EXPECT_EQ(shortcuts->error().has_value(), wanted.at("error").get<bool>())
                << shortcuts->error().value_or(QString()).toStdString();
        }
        if (!wanted.contains("stored"))
            return;
        const auto bytes = defaults->dataValue(ShortcutSettings::storageKey);
        // A null "stored" means nothing may sit under the storage key at all; otherwise the bytes
        // are decoded and each named action compared, and actions the case does not name are not
        // checked.
        if (wanted.at("stored").is_null()) {
            EXPECT_FALSE(bytes.has_value()) << "bindings were stored";
            return;
        }
        const auto stored = ShortcutSettings::decode(bytes.value_or(""));
        ASSERT_TRUE(stored.has_value()) << "no bindings stored";
        for (const auto& [action, binding] : wanted.at("stored").items()) {
            const ShortcutBinding expected{text(binding.at("key")), binding.at("shift").get<bool>(),
                                           binding.at("option").get<bool>()};
            EXPECT_EQ(stored->value(QString::fromStdString(action)), expected) << action;
        }
    }

    void checkUpdater(const json& wanted)
    {
        // The updater checks need the scripted driver a setup "updater" step installs; without one
        // the case stops here instead of dereferencing null.
        ASSERT_NE(updateDriver, nullptr) << "no scripted updater";
        for (const auto& [field, value] : wanted.items()) {
            if (field == "activations")
                EXPECT_EQ(updateEnvironment->activations(), value.get<int>());
            else if (field == "events")
                EXPECT_EQ(updateDriver->events, texts(value));
            else if (field == "asked")
                EXPECT_EQ(updateDriver->asked, texts(value));
            else
                ADD_FAILURE() << "unknown updater field " << field;
        }
    }

    // The store, closed and opened from its file again, holds exactly what it
    // held before the request.
    void checkReopened(const Snapshot& before)
    {
        // A snapshot with pending changes would differ from a reopened store for reasons unrelated
        // to the request, so such a case is refused outright.
        ASSERT_FALSE(before.pending) << "the library had unsaved changes before the request";
        reopenStore();
        EXPECT_EQ(snapshot().records, before.records);
    }

    void check(const json& expect, const Snapshot& before)
    {
        // Members are handled in the file's order, except "reopened", which is only validated in
        // the loop and acted on after it.
        for (const auto& [member, value] : expect.items()) {
            if (member == "pending") {
                EXPECT_EQ(context().hasChanges(), value.get<bool>());
            } else if (member == "count") {
                EXPECT_EQ(context().fetch().size(), value.get<std::size_t>());
            } else if (member == "scripts") {
                for (const auto& [id, wanted] : value.items())
                    checkScript(id, wanted);
            } else if (member == "defaults") {
                for (const auto& [key, wanted] : value.items())
                    EXPECT_EQ(defaults->stringValue(QString::fromStdString(key)), text(wanted)) << key;
            } else if (member == "reader") {
                checkReader(value);
            } else if (member == "shortcuts") {
                checkShortcuts(value);
            } else if (member == "updater") {
                checkUpdater(value);
            } else if (member == "reopened") {
                // Last, as it replaces the store's objects.
                if (value.get<std::string>() != "as before")
                    ADD_FAILURE() << "unknown reopened value " << value.dump();
            } else if (member == "then") {
                for (const json& command : value) {
                    // Each follow-up command's reply is parsed and compared as JSON, so key order
                    // and spacing do not matter here, unlike the byte comparison of the main
                    // reply.
                    const auto words = command.at("arguments").get<Words>();
                    EXPECT_EQ(json::parse(interpreter->execute(words).output), command.at("output"))
                        << ::testing::PrintToString(words);
                }
            } else {
                ADD_FAILURE() << "unknown check " << member;
            }
        }
        // Runs after every other check, so those have read the objects that existed before the
        // store was reopened.
        if (expect.contains("reopened"))
            checkReopened(before);
    }

    // Set by a "disk-full" setup step and read once, when the request is executed.
    bool diskFull = false;
};

TEST_P(AgentCommandGolden, RepliesWithTheRecordedBytes)
{
    const auto requestText = readFile(folder() / "request.json");
    auto expected = readFile(folder() / "reply.json");
    // Both files are required; setup.json and expect.json are optional.
    ASSERT_TRUE(requestText && expected) << folder() << " needs request.json and reply.json";
    // The line feed that ends the file is no part of the reply.
    if (expected->ends_with('\n'))
        expected->pop_back();

    if (const auto setup = readFile(folder() / "setup.json")) {
        arrange(json::parse(*setup));
        if (HasFatalFailure())
            return;
    }
    // Taken after setup, so a refusal is judged only against what the request itself could change.
    const Snapshot before = snapshot();

    std::string requestBytes = *requestText;
    // Request files hold the placeholder instead of a token because the token differs each run;
    // the decoded token must then equal the control's one exactly.
    replaceAll(requestBytes, "$TOKEN", control->token());
    const auto request = decodeRequest(requestBytes);
    ASSERT_TRUE(request.has_value()) << "request.json is no request record";
    ASSERT_EQ(request->token, control->token());

    // ASSERT macros cannot be used in a lambda that returns a value, so the refusal check is an
    // EXPECT; the guard object lives only for the second execute and is gone before the reply is
    // encoded.
    const AgentResponse reply = [&] {
        if (!diskFull)
            return interpreter->execute(request->arguments);
        FileWritesRefused refused;
        EXPECT_TRUE(refused.refused()) << "file writes cannot be refused here";
        return interpreter->execute(request->arguments);
    }();
    const auto replyBytes = encode(reply);
    ASSERT_TRUE(replyBytes.has_value()) << "the reply cannot be written";

    // The one script the command added stands in as $NEW.
    std::string newId;
    // Only replies that name "$NEW" need the added script; then exactly one must exist, and its id
    // replaces every placeholder in the expected bytes.
    if (expected->find("$NEW") != std::string::npos) {
        const Script* made = added();
        ASSERT_NE(made, nullptr) << "no new script";
        newId = upperId(*made);
        replaceAll(*expected, "$NEW", newId);
    }
    EXPECT_EQ(*replyBytes, *expected);

    auto expectText = readFile(folder() / "expect.json");
    // A refusal with no expect.json must leave the store exactly as the snapshot taken before the
    // request.
    if (!reply.ok && !expectText) {
        EXPECT_EQ(snapshot(), before) << "a refusal changed something";
    }
    if (expectText) {
        if (expectText->find("$NEW") != std::string::npos) {
            // expect.json may only use "$NEW" when the reply did, since the id is learned from the
            // reply's expected text.
            ASSERT_FALSE(newId.empty()) << "expect.json names $NEW, the reply does not";
            replaceAll(*expectText, "$NEW", newId);
        }
        check(json::parse(*expectText), before);
    }
}

// Test names may only hold letters, digits and underscores, so hyphens in folder names become
// underscores; the suite prefix keeps the two locale runs of one case apart.
std::string testName(const ::testing::TestParamInfo<std::tuple<std::string, bool>>& param)
{
    std::string name = std::get<0>(param.param);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Recorded, AgentCommandGolden,
                         ::testing::Combine(::testing::ValuesIn(goldenCaseNames(casesFolder)),
                                            ::testing::Values(false)),
                         testName);
// Same cases, run with the second parameter true, which switches SetUp to the German locale.
INSTANTIATE_TEST_SUITE_P(GermanNumbers, AgentCommandGolden,
                         ::testing::Combine(::testing::ValuesIn(goldenCaseNames(casesFolder)), ::testing::Values(true)),
                         testName);

} // namespace
