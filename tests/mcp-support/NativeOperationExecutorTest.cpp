#include "NativeOperationExecutor.h"

#include "FixtureBundle.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class NativeOperationExecutorTest : public testing::Test {
protected:
    NativeOperationExecutor::Options options(std::chrono::milliseconds limit = std::chrono::seconds(25)) const
    {
        return {limit, fixture.temporary()};
    }

    std::string echo(const std::vector<std::string>& words) const { return json{{"words", words}}.dump() + "\n"; }

    json lastStart() const
    {
        json found;
        for (const json& entry : fixture.log()) {
            if (entry.at("event") == "start")
                found = entry;
        }
        return found;
    }

    FixtureBundle fixture;
    NativeOperationExecutor executor{fixture.bundle(), "qly", std::nullopt, options()};
};

TEST_F(NativeOperationExecutorTest, HandsScriptTextOverInAPrivateFileAndRemovesItAfterwards)
{
    const std::string text = "First line\nSecond line — with \"quotes\" and a tab\t.\n";
    const OperationResult result = executor.execute({"scripts", "create", "My title", "--text", text});
    EXPECT_EQ(result,
              (OperationResult{true, echo({"scripts", "create", "My title", "--file", "@script.txt:" + text})}));

    const json run = lastStart();
    const auto words = run.at("words").get<std::vector<std::string>>();
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[3], "--file");
    const fs::path script = words[4];
    EXPECT_TRUE(script.is_absolute());
    EXPECT_EQ(script.filename(), "script.txt");
    EXPECT_EQ(script.parent_path().parent_path(), fixture.temporary());
    EXPECT_EQ(script.parent_path().filename().string().rfind("corvane-mcp-", 0), 0u);
    EXPECT_EQ(script.parent_path().filename().string().size(), std::string("corvane-mcp-").size() + 36);
    EXPECT_EQ(run.at("script").at("text"), text);
    EXPECT_EQ(run.at("script").at("mode"), "600");
    EXPECT_EQ(run.at("script").at("folderMode"), "700");
    EXPECT_TRUE(fixture.leftovers().empty());
}

TEST_F(NativeOperationExecutorTest, PassesOtherWordListsUnchanged)
{
    const std::vector<std::vector<std::string>> unchanged = {
        {"scripts", "update", "ID", "--title", "T"},
        {"scripts", "create", "--text", "x"},
        {"settings", "set", "--text", "x", "y"},
        {"scripts", "show", "ID", "--text", "x"},
        {"status"},
    };
    for (const auto& words : unchanged) {
        EXPECT_EQ(executor.execute(words), (OperationResult{true, echo(words)}));
        EXPECT_TRUE(lastStart().at("script").is_null());
    }
}

TEST_F(NativeOperationExecutorTest, StartsTheClientByItsAbsolutePathWithNothingElseOfOurs)
{
    ASSERT_TRUE(executor.execute({"status"}).success);
    const json run = lastStart();
    EXPECT_EQ(run.at("argv0"), fixture.client().string());
    EXPECT_EQ(run.at("stdin"), "/dev/null");
    EXPECT_EQ(fs::path(run.at("stdout").get<std::string>()).filename(), "output.json");
    EXPECT_EQ(fs::path(run.at("stderr").get<std::string>()).filename(), "error.json");
    EXPECT_EQ(run.at("stdoutMode"), "600");
    EXPECT_EQ(run.at("cwd"), fs::current_path().string());
    // Nothing of the run's folder or of this process leaks into the client.
    for (const json& descriptor : run.at("descriptors"))
        EXPECT_EQ(descriptor.get<std::string>().find("corvane-mcp-"), std::string::npos) << descriptor;
}

struct ReplyCase {
    const char* name;
    const char* mode;
    bool success;
    std::string text;
};

void PrintTo(const ReplyCase& row, std::ostream* out)
{
    *out << row.name;
}

class ExecutorReplies : public NativeOperationExecutorTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ExecutorReplies, TurnTheClientsExitAndOutputIntoAResult)
{
    fixture.setMode(GetParam().mode);
    const OperationResult result = executor.execute({"status"});
    EXPECT_EQ(result.success, GetParam().success);
    if (GetParam().text.size() < 200)
        EXPECT_EQ(result.text, GetParam().text);
    else
        EXPECT_EQ(result.text.size(), GetParam().text.size());
    EXPECT_TRUE(fixture.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExecutorReplies,
    testing::Values(ReplyCase{"FailureReplyFromStandardError", "fail", false, "{\"error\":\"Refused by the stub.\"}\n"},
                    ReplyCase{"FailureWithoutOutput", "silent-fail", false, ""},
                    ReplyCase{"ReplyOfExactlyTheLimit", "bytes 2100000", true, std::string(2'100'000, 'x')},
                    ReplyCase{"ReplyOverTheLimit", "bytes 2100001", false, "App response exceeded the supported size."},
                    ReplyCase{"NotUtf8OnSuccess", "not-utf8 0", true, "App response was not UTF-8."},
                    ReplyCase{"NotUtf8OnFailure", "not-utf8 2", false, "App response was not UTF-8."}),
    [](const auto& param) { return std::string(param.param.name); });

// A reply that is no regular file is refused in words, not as an errno's name.
TEST_F(NativeOperationExecutorTest, RefusesAReplyThatIsNotARegularFile)
{
    fixture.setMode("fifo-reply");
    const OperationResult result = executor.execute({"status"});
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.text.starts_with("App operation failed: Could not read ")) << result.text;
    EXPECT_TRUE(result.text.ends_with(": it is not a regular file")) << result.text;
    EXPECT_TRUE(fixture.leftovers().empty());
}

// Child processes of this test program, zombies included.
std::vector<std::string> children()
{
    std::vector<std::string> found;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (std::string pid; list >> pid;)
            found.push_back(pid);
    }
    return found;
}

TEST_F(NativeOperationExecutorTest, StopsAClientThatOutlivesItsLimitAndLeavesNoZombie)
{
    NativeOperationExecutor quick(fixture.bundle(), "qly", std::nullopt, options(std::chrono::seconds(1)));
    fixture.setMode("hang");
    const OperationResult result = quick.execute({"reader", "play"});
    EXPECT_EQ(result,
              (OperationResult{false, "App operation timed out. Inspect current state before retrying a change."}));
    EXPECT_TRUE(fixture.leftovers().empty());
    EXPECT_TRUE(waitUntil([] { return children().empty(); })) << "the timed-out client was not reaped";
}

TEST_F(NativeOperationExecutorTest, ReportsAClientThatCannotStart)
{
    fs::permissions(fixture.client(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(executor.execute({"status"}),
              (OperationResult{false, "App operation failed: Could not start " + fixture.client().string()
                                          + ": Permission denied"}));
    fs::remove(fixture.client());
    EXPECT_EQ(executor.execute({"status"}),
              (OperationResult{false, "App operation failed: Could not start " + fixture.client().string()
                                          + ": No such file or directory"}));
    EXPECT_TRUE(fixture.leftovers().empty());
}

TEST_F(NativeOperationExecutorTest, ReportsAMissingTemporaryFolder)
{
    NativeOperationExecutor elsewhere(fixture.bundle(), "qly", std::nullopt,
                                      {std::chrono::seconds(25), fixture.root() / "absent"});
    const OperationResult result = elsewhere.execute({"status"});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.text.rfind("App operation failed: Could not create the folder "
                                    + (fixture.root() / "absent").string() + "/corvane-mcp-",
                                0),
              0u)
        << result.text;
    EXPECT_NE(result.text.find(": No such file or directory"), std::string::npos);
    EXPECT_TRUE(fixture.log().empty());
}

TEST_F(NativeOperationExecutorTest, PutsAConnectionFileInFront)
{
    NativeOperationExecutor isolated(fixture.bundle(), "qly", "/tmp/connection.json", options());
    EXPECT_EQ(isolated.execute({"status"}).text, echo({"--connection-file", "/tmp/connection.json", "status"}));
}

TEST_F(NativeOperationExecutorTest, RunsQueuedCallsOneAtATimeInOrder)
{
    fixture.setMode("sleep 150");
    std::vector<std::promise<OperationResult>> results(3);
    for (int i = 0; i < 3; ++i)
        executor.run({"scripts", "show", std::to_string(i)},
                     [&results, i](OperationResult result) { results[i].set_value(result); });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(results[i].get_future().get().text, echo({"scripts", "show", std::to_string(i)}));

    std::vector<std::string> sequence;
    for (const json& entry : fixture.log()) {
        sequence.push_back(entry.at("event").get<std::string>()
                           + (entry.contains("words") ? " " + entry.at("words").back().get<std::string>() : ""));
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"start 0", "end", "start 1", "end", "start 2", "end"}));
}

} // namespace
