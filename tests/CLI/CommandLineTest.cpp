#include "CommandLine.h"
#include "ScriptFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Words = std::vector<std::string>;

struct ParseCase {
    const char* name;
    Words words;
    std::variant<CommandLine::ShowHelp, Invocation, CommandLine::Refusal> expected;
};

Invocation sent(Words words, std::optional<std::string> connectionFile = std::nullopt,
                std::optional<std::string> exportTarget = std::nullopt, bool overwrite = false)
{
    Invocation invocation{std::move(words), std::nullopt, std::move(exportTarget), overwrite};
    if (connectionFile)
        invocation.connectionFile = std::filesystem::path(*connectionFile);
    return invocation;
}

const CommandLine::Refusal exportShape{"Use scripts export ID --file PATH [--overwrite]."};

class CommandLineParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, RewritesOnlyWhatTheClientOwns)
{
    const auto result = CommandLine::parse(GetParam().words);
    const auto& expected = GetParam().expected;
    ASSERT_EQ(result.index(), expected.index());
    if (const auto* invocation = std::get_if<Invocation>(&result)) {
        EXPECT_EQ(*invocation, std::get<Invocation>(expected));
    }
    if (const auto* refusal = std::get_if<CommandLine::Refusal>(&result)) {
        EXPECT_EQ(refusal->message, std::get<CommandLine::Refusal>(expected).message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineParse,
    testing::Values(
        ParseCase{"NoWordsIsHelp", {}, CommandLine::ShowHelp{}},
        ParseCase{"DashHelp", {"--help"}, CommandLine::ShowHelp{}},
        ParseCase{"PlainHelp", {"help"}, CommandLine::ShowHelp{}},
        ParseCase{"HelpWithMoreWordsIsSent", {"help", "me"}, sent({"help", "me"})},
        ParseCase{"HelpAfterOverrideIsSent", {"--connection-file", "c.json", "--help"}, sent({"--help"}, "c.json")},
        ParseCase{"OverrideWithoutCommand",
                  {"--connection-file", "c.json"},
                  CommandLine::Refusal{"--connection-file requires a path and command."}},
        ParseCase{"OverrideAlone",
                  {"--connection-file"},
                  CommandLine::Refusal{"--connection-file requires a path and command."}},
        ParseCase{"OverrideThenStatus", {"--connection-file", "c.json", "status"}, sent({"status"}, "c.json")},
        ParseCase{"ExportCreates",
                  {"scripts", "export", "ID", "--file", "out.txt"},
                  sent({"scripts", "show", "ID"}, std::nullopt, "out.txt", false)},
        ParseCase{"ExportOverwrites",
                  {"scripts", "export", "ID", "--file", "out.txt", "--overwrite"},
                  sent({"scripts", "show", "ID"}, std::nullopt, "out.txt", true)},
        ParseCase{"ExportAfterOverride",
                  {"--connection-file", "c", "scripts", "export", "ID", "--file", "o"},
                  sent({"scripts", "show", "ID"}, "c", "o", false)},
        ParseCase{"ExportOtherSixthWord", {"scripts", "export", "ID", "--file", "o", "--force"}, exportShape},
        ParseCase{"ExportOtherFourthWord", {"scripts", "export", "ID", "--out", "o"}, exportShape},
        ParseCase{"ExportTooShort", {"scripts", "export", "ID", "--file"}, exportShape},
        ParseCase{"ExportTooLong", {"scripts", "export", "ID", "--file", "o", "--overwrite", "x"}, exportShape},
        ParseCase{
            "OtherWordsUnchanged", {"scripts", "show", "id", "--file"}, sent({"scripts", "show", "id", "--file"})}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CommandLine, TheScriptFileOptionIsTheFirstFileWordOfCreateOrUpdate)
{
    EXPECT_EQ(CommandLine::scriptFileOption({"scripts", "create", "T", "--file", "f"}), 3u);
    EXPECT_EQ(CommandLine::scriptFileOption({"scripts", "update", "ID", "--title", "T", "--file", "f", "--file", "g"}),
              5u);
    EXPECT_EQ(CommandLine::scriptFileOption({"scripts", "create", "T", "--file"}), 3u);
    EXPECT_EQ(CommandLine::scriptFileOption({"scripts", "create", "--file"}), std::nullopt);
    EXPECT_EQ(CommandLine::scriptFileOption({"scripts", "show", "ID", "--file", "f"}), std::nullopt);
    EXPECT_EQ(CommandLine::scriptFileOption({"reader", "create", "T", "--file", "f"}), std::nullopt);
}

class ScriptFileRead : public testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("qly-file-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path write(const std::string& name, const std::string& bytes)
    {
        const auto file = folder / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    static std::string refusal(const std::variant<std::string, ScriptFileReader::Refusal>& result)
    {
        const auto* refused = std::get_if<ScriptFileReader::Refusal>(&result);
        return refused ? refused->message : std::string("(read)");
    }

    std::filesystem::path folder;
};

TEST_F(ScriptFileRead, TakesUpToOneMillionBytesOfUtf8)
{
    const std::string million(1'000'000, 'a');
    EXPECT_EQ(std::get<std::string>(ScriptFileReader::read(write("exact", million))), million);
    EXPECT_EQ(std::get<std::string>(ScriptFileReader::read(write("empty", ""))), "");
    EXPECT_EQ(std::get<std::string>(ScriptFileReader::read(write("crlf", "é\r\n\t"))), "é\r\n\t");
    EXPECT_EQ(refusal(ScriptFileReader::read(write("large", million + "a"))), "Script exceeds 1 MB.");
    EXPECT_EQ(refusal(ScriptFileReader::read(write("latin1", "caf\xe9"))),
              "Provide a UTF-8 text file of at most 1 MB.");
    EXPECT_EQ(refusal(ScriptFileReader::read(folder / "missing")),
              "Cannot read script file: No such file or directory");
}

TEST_F(ScriptFileRead, EndlessAndSpecialFilesEndPromptly)
{
    // A device with no end is cut off after the limit instead of exhausting memory.
    EXPECT_EQ(refusal(ScriptFileReader::read("/dev/zero")), "Provide a UTF-8 text file of at most 1 MB.");
    // A FIFO nobody writes to reads as empty instead of blocking the run.
    const auto fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(std::get<std::string>(ScriptFileReader::read(fifo)), "");
    EXPECT_EQ(refusal(ScriptFileReader::read(folder)), "Cannot read script file: Is a directory");
}

// Another program changes the script file while qly reads it: what was read is
// no version the file ever had whole, so nothing is sent.
TEST_F(ScriptFileRead, AFileThatChangesWhileItIsReadIsRefused)
{
    const std::string original(500'000, 'a');
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    } cases[] = {
        {"cut short", [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 1000); }},
        {"grown", [](const std::filesystem::path& file) { std::ofstream(file, std::ios::app) << "more"; }},
        {"rewritten in place",
         [](const std::filesystem::path& file) {
             std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << "AAAA";
         }},
        {"replaced",
         [this](const std::filesystem::path& file) { std::filesystem::rename(write("new", "another text"), file); }},
    };
    for (const auto& c : cases) {
        const auto file = write("script", original);
        // An hour old, so a change within the same tick of the clock shows too.
        const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), anHourAgo, 0), 0);
        bool changed = false;
        const auto result = ScriptFileReader::read(file, [&] {
            if (!std::exchange(changed, true))
                c.change(file);
        });
        EXPECT_TRUE(changed) << c.name;
        EXPECT_EQ(refusal(result), "Cannot read script file: it changed while it was being read.") << c.name;
    }
    // Left alone, the same file reads whole.
    EXPECT_EQ(std::get<std::string>(ScriptFileReader::read(write("script", original), [] {})), original);
}

} // namespace
