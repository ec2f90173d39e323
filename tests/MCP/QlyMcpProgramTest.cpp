// The real qly-mcp program in a fixture bundle, driven over its standard input and
// output as an AI client drives it, with the stub client standing in for qly.

#include "FixtureBundle.h"
#include "McpProcess.h"
#include "WaitUntil.h"
#include "WireMatch.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path dataFolder = TEST_DATA_DIR;

std::map<std::string, std::string> environmentFor(const FixtureBundle& fixture)
{
    return {{"HOME", fixture.home().string()},
            {"XDG_DATA_HOME", (fixture.home() / ".local/share").string()},
            {"XDG_CONFIG_HOME", (fixture.home() / ".config").string()},
            {"TMPDIR", fixture.temporary().string()}};
}

std::string toolsResult()
{
    std::ifstream in(dataFolder / "mcp" / "tools-list.json");
    return json::parse(in).dump();
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value)
{
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

std::string initialize(int id)
{
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "initialize"},
                {"params",
                 {{"protocolVersion", "2025-06-18"},
                  {"capabilities", json::object()},
                  {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}}
        .dump();
}

std::string call(int id, const std::string& tool, const json& arguments = json::object())
{
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", arguments}}}}
        .dump();
}

// Ends the server and checks it left nothing behind: exit 0 at once, no further
// output, nothing on standard error.
void expectCleanEnd(McpProcess& server)
{
    server.closeInput();
    EXPECT_EQ(server.waitForExit(), 0);
    EXPECT_EQ(server.remainingOutput(), "");
    EXPECT_EQ(server.standardError(), "");
}

class QlyMcpConversation : public testing::TestWithParam<std::string> {};

TEST_P(QlyMcpConversation, AnswersEveryLineAsRecorded)
{
    FixtureBundle fixture({.withServer = true});
    McpProcess server(fixture.server(), {}, environmentFor(fixture));
    const std::string tools = toolsResult();

    std::ifstream script(dataFolder / "mcp-wire" / GetParam() / "conversation.txt");
    ASSERT_TRUE(script) << GetParam();
    int lineNumber = 0;
    for (std::string line; std::getline(script, line);) {
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("! mode ", 0) == 0) {
            fixture.setMode(line.substr(7));
        } else if (line.rfind(">CR", 0) == 0) {
            server.send(line.substr(std::min<std::size_t>(line.size(), 4)) + "\r\n");
        } else if (line[0] == '>') {
            server.send(line.substr(std::min<std::size_t>(line.size(), 2)) + "\n");
        } else if (line.rfind("< ", 0) == 0) {
            const auto answer = server.readLine();
            ASSERT_TRUE(answer) << "no answer for line " << lineNumber;
            EXPECT_TRUE(matchesWireLine(*answer, replaced(line.substr(2), "$TOOLS", tools))) << "line " << lineNumber;
        } else {
            FAIL() << "unreadable line " << lineNumber << ": " << line;
        }
    }
    expectCleanEnd(server);
    EXPECT_TRUE(fixture.leftovers().empty());
}

std::vector<std::string> conversations()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dataFolder / "mcp-wire")) {
        if (entry.is_directory())
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Recorded, QlyMcpConversation, testing::ValuesIn(conversations()), [](const auto& param) {
    std::string name = param.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST(QlyMcpProgram, AnswersPingWhileACallWaitsForTheClient)
{
    FixtureBundle fixture({.withServer = true});
    const fs::path release = fixture.root() / "release";
    fixture.setMode("wait " + release.string());
    McpProcess server(fixture.server(), {}, environmentFor(fixture));
    server.sendLine(call(1, "app_status"));
    server.sendLine(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    server.sendLine(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
    EXPECT_EQ(server.readLine(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    EXPECT_TRUE(server.readLine().value_or("").starts_with(R"({"id":3,"jsonrpc":"2.0","result":{"tools":[)"));
    std::ofstream(release).put('\n');
    EXPECT_EQ(
        server.readLine(),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"words\":[\"status\"]}\n","type":"text"}],"isError":false}})");
    expectCleanEnd(server);
}

TEST(QlyMcpProgram, ExitsAtOnceWhenInputEndsDuringACall)
{
    FixtureBundle fixture({.withServer = true});
    fixture.setMode("hang");
    McpProcess server(fixture.server(), {}, environmentFor(fixture));
    server.sendLine(call(1, "reader_play"));
    ASSERT_TRUE(waitUntil([&] { return !fixture.log().empty(); })) << "the client never started";
    expectCleanEnd(server);
    // The abandoned client is left to run; the test ends it.
    ::kill(fixture.log().front().at("pid").get<int>(), SIGKILL);
}

namespace {

// `count` tools/list requests, numbered from 1, one line each.
std::string toolListRequests(int count)
{
    std::string requests;
    for (int id = 1; id <= count; ++id)
        requests += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" + "\n";
    return requests;
}

} // namespace

// A client that sends requests, closes its end and never reads the answers: the
// answers fill the pipe, and the server still ends soon after the input does.
TEST(QlyMcpProgram, ExitsAtTheEndOfInputThoughItsAnswersAreNotRead)
{
    FixtureBundle fixture({.withServer = true});
    McpProcess server(fixture.server(), {}, environmentFor(fixture));
    // Two hundred tool lists are far more than a pipe holds.
    server.send(toolListRequests(200));
    server.closeInput();
    EXPECT_EQ(server.waitForExit(std::chrono::seconds(20)), 0);
}

// A client that sends its requests, closes its end and only then reads gets every
// answer whole, far more than a pipe holds; one that stops reading half-way sees
// the server end soon after, without waiting for it.
TEST(QlyMcpProgram, WritesItsAnswersAfterTheEndOfInputWhileTheClientReads)
{
    const std::string tools = toolsResult();
    for (const bool readsAll : {true, false}) {
        SCOPED_TRACE(readsAll ? "reads every answer" : "stops reading");
        FixtureBundle fixture({.withServer = true});
        McpProcess server(fixture.server(), {}, environmentFor(fixture));
        // Sixty tool lists of 17 KB each: about a megabyte.
        server.send(toolListRequests(60));
        server.closeInput();
        // The server has seen the end of its input long before the client reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int wanted = readsAll ? 60 : 10;
        for (int id = 1; id <= wanted; ++id) {
            const auto line = server.readLine(std::chrono::seconds(20));
            ASSERT_TRUE(line.has_value()) << "answer " << id << " is missing";
            const json answer = json::parse(*line);
            EXPECT_EQ(answer.at("id"), id);
            EXPECT_EQ(answer.at("result").dump(), tools);
        }
        EXPECT_EQ(server.waitForExit(std::chrono::seconds(10)), 0);
        if (readsAll) {
            EXPECT_EQ(server.remainingOutput(), "");
        }
    }
}

// Without input the server sleeps: none of its threads wakes up on its own.
TEST(QlyMcpProgram, SleepsWhileNoInputArrives)
{
    FixtureBundle fixture({.withServer = true});
    McpProcess server(fixture.server(), {}, environmentFor(fixture));
    server.sendLine(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    ASSERT_EQ(server.readLine(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    // Every time a thread of the server went to sleep, over all its threads.
    const auto sleeps = [&server] {
        long total = 0;
        const fs::path tasks = fs::path("/proc") / std::to_string(server.pid()) / "task";
        for (const auto& task : fs::directory_iterator(tasks)) {
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("voluntary_ctxt_switches:"))
                    total += std::stol(line.substr(line.find(':') + 1));
            }
        }
        return total;
    };
    const long before = sleeps();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(sleeps() - before, 2);
    expectCleanEnd(server);
}

TEST(QlyMcpProgram, TimesOutAClientAfterTwentyFiveSecondsAndStaysResponsive)
{
    FixtureBundle fixture({.withServer = true});
    fixture.setMode("hang");
    McpProcess server(fixture.server(), {}, environmentFor(fixture));
    const auto started = std::chrono::steady_clock::now();
    server.sendLine(call(1, "updates_check"));
    server.sendLine(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    EXPECT_EQ(server.readLine(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(
        server.readLine(std::chrono::seconds(120)),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"App operation timed out. Inspect current state before retrying a change.","type":"text"}],"isError":true}})");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    EXPECT_TRUE(fixture.leftovers().empty());
    expectCleanEnd(server);
}

TEST(QlyMcpProgram, ADesktopExtensionCopyHandsOverToTheBundlesOwnServer)
{
    FixtureBundle fixture({.withServer = true});
    const fs::path copy = fixture.root() / "extension" / "server" / "qly-mcp";
    fs::create_directories(copy.parent_path());
    fs::copy_file(FixtureBundle::builtServer(), copy);

    McpProcess server(copy, {"--app", fixture.bundle().string()}, environmentFor(fixture));
    server.sendLine(initialize(1));
    const auto answer = server.readLine();
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer).at("result").at("serverInfo"), (json{{"name", "Quillory"}, {"version", "7.3"}}));
    server.sendLine(call(2, "app_status"));
    EXPECT_TRUE(server.readLine());

    // The same process now runs the bundle's own server, which started the client.
    const json run = fixture.log().front();
    EXPECT_EQ(run.at("parent"), fs::canonical(fixture.server()).string());
    EXPECT_EQ(run.at("argv0"), fs::canonical(fixture.bundle()).string() + "/Contents/Helpers/qly");
    EXPECT_EQ(std::ifstream("/proc/" + std::to_string(server.pid()) + "/cmdline").get(), '/');
    std::string commandLine;
    std::getline(std::ifstream("/proc/" + std::to_string(server.pid()) + "/cmdline"), commandLine, '\0');
    EXPECT_EQ(commandLine, fs::canonical(fixture.server()).string()) << "handed over without arguments";
    expectCleanEnd(server);
}

TEST(QlyMcpProgram, ALinkOnThePathServesTheBundleItLeadsTo)
{
    FixtureBundle fixture({.withServer = true});
    const fs::path link = fixture.root() / "bin" / "qly-mcp";
    fs::create_directories(link.parent_path());
    fs::create_symlink(fixture.server(), link);
    // By the link's path, and by its bare name as a client starts a server it
    // found on the PATH.
    for (const std::optional<std::string>& argv0 :
         {std::optional<std::string>(), std::optional<std::string>("qly-mcp")}) {
        SCOPED_TRACE(argv0.value_or(link.string()));
        McpProcess server(link, {}, environmentFor(fixture), argv0);
        server.sendLine(initialize(1));
        const auto answer = server.readLine();
        ASSERT_TRUE(answer) << server.standardError();
        EXPECT_EQ(json::parse(*answer).at("result").at("serverInfo"), (json{{"name", "Quillory"}, {"version", "7.3"}}));
        expectCleanEnd(server);
    }
}

struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
    std::string line;
};

void PrintTo(const Refusal& row, std::ostream* out)
{
    *out << row.name;
}

const std::string useTheBundled =
    "[-32600] Invalid Request: Use the MCP server bundled with the matching installed app.\n";

class QlyMcpRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(QlyMcpRefusals, WriteOneLineOnStandardErrorAndExitWithOne)
{
    FixtureBundle fixture({.withServer = true});
    FixtureBundle other({.identifier = "dev.corvane.other", .withServer = true});
    FixtureBundle withoutServer;
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) {
        std::string value = replaced(argument, "$OTHER", other.bundle().string());
        value = replaced(value, "$NO_SERVER", withoutServer.bundle().string());
        arguments.push_back(replaced(value, "$ROOT", fixture.root().string()));
    }
    const fs::path copy = fixture.root() / "copy" / "qly-mcp";
    fs::create_directories(copy.parent_path());
    fs::copy_file(FixtureBundle::builtServer(), copy);

    McpProcess server(copy, arguments, environmentFor(fixture));
    EXPECT_EQ(server.waitForExit(), 1);
    EXPECT_EQ(server.standardError(), GetParam().line);
    EXPECT_EQ(server.remainingOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, QlyMcpRefusals,
    testing::Values(
        Refusal{"NoBundleAboveTheCopy", {}, useTheBundled}, Refusal{"AppWithoutPath", {"--app"}, useTheBundled},
        Refusal{"OtherArgument", {"--help"}, useTheBundled},
        Refusal{"OtherApplication", {"--app", "$OTHER"}, useTheBundled},
        Refusal{"MissingBundle", {"--app", "$ROOT/Absent.app"}, useTheBundled},
        Refusal{
            "BundleWithoutServer",
            {"--app", "$NO_SERVER"},
            "[-32600] Invalid Request: The matching app's MCP helper is missing. Reinstall an MCP-enabled release.\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(QlyMcpProgram, ReportsAHandOverThatCannotStart)
{
    FixtureBundle fixture;
    // Executable by its mode but no program the system can start.
    std::ofstream(fixture.server()) << "not a program\n";
    fs::permissions(fixture.server(), fs::perms::owner_all);
    const fs::path copy = fixture.root() / "copy" / "qly-mcp";
    fs::create_directories(copy.parent_path());
    fs::copy_file(FixtureBundle::builtServer(), copy);

    McpProcess server(copy, {"--app", fixture.bundle().string()}, environmentFor(fixture));
    EXPECT_EQ(server.waitForExit(), 1);
    EXPECT_EQ(server.standardError(), "[-32603] Internal error: Could not start the installed app's MCP helper.\n");
}

TEST(QlyMcpProgram, PublishesVersionOnePointZeroWithoutAShortVersionString)
{
    FixtureBundle fixture({.version = std::nullopt, .withServer = true});
    McpProcess server(fixture.server(), {}, environmentFor(fixture));
    server.sendLine(initialize(1));
    const auto answer = server.readLine();
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer).at("result").at("serverInfo").at("version"), "1.0");
    expectCleanEnd(server);
}

} // namespace
