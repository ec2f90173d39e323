/*
 * Runs the command-line client as a real child process and checks its exit status, its standard
 * output and error byte for byte, the files it leaves behind, and how many memory pages it
 * touches. The fixture copies the client into the test bundle, starts a long-sleeping process
 * under the application's executable name, and writes a connection file built from that process's
 * pid. A test calls answer or answerWith before qlyRun, so that a responder thread is polling the
 * control folder when the client drops its request file there. Requests and their file modes are
 * collected under a mutex and are read back after stopResponder.
 */
#include "AgentFiles.h"
#include "AgentJson.h"
#include "AgentRecords.h"
#include "CliFixture.h"
#include "HelpText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Gives spawned children the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged, so line ends and UTF-8 bytes compare exactly.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// status stays -1 when the spawn fails or the child does not exit normally, for example when a
// signal kills it.
struct ProcessRun {
    int status = -1;
    std::string out;
    std::string err;
    // Pages of memory the process touched for the first time.
    long newPages = 0;
};

// Runs `program` with `arguments` in `directory`, standard streams captured.
// `argv0` is the first argument the program gets, its path unless given.
ProcessRun run(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& directory,
               const std::optional<std::string>& argv0 = std::nullopt)
{
    // The capture files sit in the run's directory under fixed names, so runs that overlap need
    // separate directories.
    const fs::path out = directory / ".stdout";
    const fs::path err = directory / ".stderr";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Standard input is /dev/null, so the client can never block waiting on a terminal.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] defaults to the program path; a test can give a bare name, as a shell does after a
    // PATH lookup.
    std::vector<std::string> words{argv0.value_or(program.string())};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers point into words, which must stay alive until posix_spawn returns.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // In the child only, so runs may start from several threads at once.
    posix_spawn_file_actions_addchdir_np(&files, directory.c_str());
    pid_t pid = 0;
    // File actions run in the order they were added, so the output files are opened before the
    // chdir, relative to the parent's working directory.
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ProcessRun result;
    if (spawned != 0)
        return result;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.newPages = usage.ru_minflt;
    result.out = readFile(out);
    result.err = readFile(err);
    // Removing the captures keeps them out of the directory entry counts that some tests check.
    fs::remove(out);
    fs::remove(err);
    return result;
}

// Plays the running application: a process that runs from the bundle, and a
// thread that answers request files in the connection's folder.
class QlyProcess : public testing::Test {
protected:
    // Sleeping for 600 seconds keeps the application process alive for the whole test, and its pid
    // goes into the connection file. A fatal assertion here makes gtest skip the test body.
    void SetUp() override
    {
        qly = fixture.bundle / "Contents" / "Helpers" / "qly";
        fs::copy_file(QLY_PATH, qly);
        fs::copy_file("/bin/sleep", fixture.bundle / "Contents" / "MacOS" / "Quillory");
        std::string program = (fixture.bundle / "Contents" / "MacOS" / "Quillory").string();
        std::string seconds = "600";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        ASSERT_EQ(posix_spawn(&app, program.c_str(), nullptr, nullptr, argv, environ), 0);
        control = fixture.root / "control";
        fs::create_directories(control);
        connectionFile = control / "connection.json";
        CliFixture::writeFile(connectionFile, *encode(fixture.connection(app)));
        work = fixture.root / "work";
        fs::create_directories(work);
    }

    // The responder is joined first, because a std::thread that is still joinable when destroyed
    // terminates the program; the application is then killed and reaped, so no zombie is left.
    void TearDown() override
    {
        stopResponder();
        ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
    }

    // Turns a typed handler into one that returns the encoded bytes of its response.
    void answer(std::function<AgentResponse(const AgentRequest&)> handler)
    {
        answerWith([handler](const AgentRequest& request) { return *encode(handler(request)); });
    }

    // Answers with the bytes of a response file as they are given.
    void answerWith(std::function<std::string(const AgentRequest&)> handler)
    {
        responder = std::thread([this, handler] {
            while (!stopping) {
                std::error_code error;
                // The error_code overload lets a missing or unreadable folder end the scan
                // quietly, instead of throwing inside the thread.
                for (const auto& entry : fs::directory_iterator(control, error)) {
                    const auto uuid = AgentFiles::requestUuid(entry.path().filename().string());
                    if (!uuid)
                        continue;
                    // The mode is read before the file is removed, so it shows the permissions the
                    // client created it with.
                    struct stat status {};
                    ::stat(entry.path().c_str(), &status);
                    const auto request = decodeRequest(readFile(entry.path()));
                    {
                        std::lock_guard lock(mutex);
                        requestModes.push_back(status.st_mode & 07777);
                        if (request)
                            requests.push_back(*request);
                    }
                    if (request)
                        AgentFiles::writeAtomically(control / (*uuid + ".response"), handler(*request));
                    // Removing the request after answering stops the next 5 ms scan from answering
                    // it twice.
                    fs::remove(entry.path(), error);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }

    // The thread finishes its current scan and sleep before it sees the flag. The joinable check
    // makes a second call harmless.
    void stopResponder()
    {
        stopping = true;
        if (responder.joinable())
            responder.join();
    }

    // With overridden false, the client must find its connection on its own.
    ProcessRun qlyRun(std::vector<std::string> words, bool overridden = true)
    {
        if (overridden)
            words.insert(words.begin(), {"--connection-file", connectionFile.string()});
        return run(qly, words, work);
    }

    // Returns a copy under the lock, so callers can read it while the responder still appends.
    std::vector<AgentRequest> sentRequests()
    {
        std::lock_guard lock(mutex);
        return requests;
    }

    CliFixture fixture;
    fs::path qly;
    fs::path control;
    fs::path connectionFile;
    fs::path work;
    pid_t app = 0;
    std::thread responder;
    // Atomic, because the responder thread reads it while the test thread sets it.
    std::atomic<bool> stopping{false};
    // Guards requests and requestModes, which both threads touch.
    std::mutex mutex;
    std::vector<AgentRequest> requests;
    std::vector<mode_t> requestModes;
};

// Both copies, the one in the bundle and the one outside it, must print the same text for no
// arguments, --help and help, with exit status 0 and nothing on standard error.
TEST_F(QlyProcess, HelpIsPrintedByteForByteInAndOutsideABundle)
{
    const fs::path outside = fixture.root / "qly";
    fs::copy_file(QLY_PATH, outside);
    for (const auto& program : {qly, outside}) {
        for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"--help"}, {"help"}}) {
            const ProcessRun result = run(program, words, work);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, std::string(HelpText::text) + "\n");
            EXPECT_EQ(result.err, "");
        }
    }
    EXPECT_TRUE(HelpText::text.starts_with("Quillory — control the installed teleprompter."));
    EXPECT_TRUE(HelpText::text.ends_with("Requires a local shell-capable agent."));
    // Keys in this desktop's words; the option's wire name stays.
    EXPECT_NE(HelpText::text.find("shortcuts set ACTION KEY [--shift] [--option]  Ctrl always included\n"),
              std::string_view::npos);
}

// Each case must exit with 1, print nothing on standard output, and put exactly one JSON error
// line on standard error. The copy outside the bundle refuses a real command, yet it still reports
// argument errors of its own. missing.txt resolves against the work directory and shows the
// system's error text.
TEST_F(QlyProcess, CommandLineErrorsAreOneLineOnStandardError)
{
    const fs::path outside = fixture.root / "qly";
    fs::copy_file(QLY_PATH, outside);
    const struct {
        fs::path program;
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {outside, {"status"}, "Run the CLI bundled inside Quillory.app."},
        {outside, {"--connection-file", "c.json"}, "--connection-file requires a path and command."},
        {outside, {"scripts", "export", "ID", "--file"}, "Use scripts export ID --file PATH [--overwrite]."},
        {qly, {"--connection-file", "c.json"}, "--connection-file requires a path and command."},
        {qly, {"scripts", "export", "ID", "--out", "x"}, "Use scripts export ID --file PATH [--overwrite]."},
        {qly, {"scripts", "create", "T", "--file"}, "--file requires a UTF-8 path."},
        {qly,
         {"scripts", "create", "T", "--file", "missing.txt"},
         "Cannot read script file: No such file or directory"},
    };
    for (const auto& c : cases) {
        const ProcessRun result = run(c.program, c.words, work);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, AgentJson::reply(nlohmann::json{{"error", c.message}}) + "\n");
    }
}

// A successful reply, with its escaped slash and its second line, reaches standard output
// unchanged plus a newline. A failure goes to standard error as a JSON error line.
TEST_F(QlyProcess, RepliesGoToTheRightStreamAndNoFileStays)
{
    answer([](const AgentRequest& request) {
        if (request.arguments == std::vector<std::string>{"status"})
            return AgentResponse{true, "{\"title\":\"a\\/b\"}\nsecond line"};
        return AgentCommand::failure("Unknown command. ProcessRun --help.");
    });
    ProcessRun result = qlyRun({"status"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "{\"title\":\"a\\/b\"}\nsecond line\n");
    EXPECT_EQ(result.err, "");

    result = qlyRun({"nonsense"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "{\"error\":\"Unknown command. ProcessRun --help.\"}\n");

    stopResponder();
    // The single entry left is the connection file: each request file was removed and no stray
    // files remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(control), fs::directory_iterator()), 1);
    for (const mode_t mode : requestModes)
        EXPECT_EQ(mode, 0600u);
    for (const auto& request : sentRequests())
        EXPECT_EQ(request.token, std::string(72, 'T'));
}

// A reply of megabytes (a long list of scripts) goes out as the application
// wrote it, checked, and without a second copy of it in memory.
TEST_F(QlyProcess, PassesALargeReplyOnWithoutHoldingItTwice)
{
    // About 8 MiB of rows, which end in non-ASCII and escaped characters so that decoding is
    // exercised.
    std::string large;
    for (int row = 0; large.size() < (8u << 20); ++row)
        large += R"({"id":")" + std::to_string(row) + R"(","title":"Caf\u00e9 \/ \"talk\"","words":12},)";
    large += "\xF0\x9F\x8E\xA4\u00E9\u2028";
    answer([&large](const AgentRequest& request) {
        return AgentResponse{true, request.arguments.front() == "large" ? large : std::string("{}")};
    });
    // Takes the size of the encoded file as written, which is at least large.size() because of the
    // JSON escaping.
    const std::size_t responseBytes = encode(AgentResponse{true, large})->size();
    const ProcessRun small = qlyRun({"small"});
    const ProcessRun big = qlyRun({"large"});
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_EQ(big.status, 0) << big.err;
    // EXPECT_TRUE keeps a failure from printing megabytes of output.
    EXPECT_TRUE(big.out == large + "\n");
    // The response file read once, and nothing else of its size.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // The page difference between a small run and a large one measures the memory the reply took.
    // For an 8 MiB reply the bound is over 11.7 MB, room for a single full copy but not for two.
    EXPECT_LT(static_cast<double>(big.newPages - small.newPages) * pageSize, 1.4 * responseBytes)
        << big.newPages << " pages against " << small.newPages << " for a response of " << responseBytes << " bytes";
}

// A reply of megabytes passes through a small buffer: the client holds no copy
// of it, on either stream.
TEST_F(QlyProcess, PassesALargeReplyOnThroughASmallBuffer)
{
    // Half the size of the previous test; a bound of 256 KiB is 64 pages of 4 KiB, far less than
    // one copy of 4 MiB.
    std::string large;
    for (int row = 0; large.size() < (4u << 20); ++row)
        large += R"({"id":")" + std::to_string(row) + R"(","title":"Caf\u00e9 \/ \"talk\"","words":12},)";
    large += "\xF0\x9F\x8E\xA4\u00E9\u2028";
    answer([&large](const AgentRequest& request) {
        // Only "failed" reports failure, and only "small" gets a short output, so the same large
        // text comes back on success and on failure.
        return AgentResponse{request.arguments.front() != "failed",
                             request.arguments.front() == "small" ? "{}" : large};
    });
    const ProcessRun small = qlyRun({"small"});
    ASSERT_EQ(small.status, 0) << small.err;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    for (const bool ok : {true, false}) {
        const ProcessRun big = qlyRun({ok ? "large" : "failed"});
        EXPECT_EQ(big.status, ok ? 0 : 1);
        // On failure the large output must appear on standard error instead, with exit status 1.
        EXPECT_TRUE((ok ? big.out : big.err) == large + "\n");
        EXPECT_TRUE((ok ? big.err : big.out).empty());
        EXPECT_LT((big.newPages - small.newPages) * pageSize, 256 * 1024)
            << big.newPages << " pages against " << small.newPages << " for a reply of " << large.size() << " bytes";
    }
}

// A response that is cut short or goes wrong anywhere, up to its last byte, or
// that is too large, is no response: nothing of it is printed, and the client
// waits for a response until its time-out. One in another form the parser
// accepts is printed as the parser reads it. Every case runs at once.
TEST_F(QlyProcess, AResponseIsCheckedToItsEndBeforeAnyOfItIsPrinted)
{
    // Several of the client's pieces long, so what goes wrong comes pieces after
    // the first.
    const std::string body = R"({\"text\":\")" + std::string(50'000, 'x') + "\xC3\xA9";
    // The output string is left open, so each case decides how the response ends.
    const std::string start = R"({"ok":true,"output":")" + body;
    // Every rejected case ends in this same time-out message.
    const std::string noResponse =
        "{\"error\":\"The app did not respond. Inspect current state before retrying a change.\"}\n";
    const struct {
        const char* name;
        std::string response;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"cut in the output", start, 1, "", noResponse},
        {"cut in a sequence", start + "\xF0\x9F", 1, "", noResponse},
        {"cut in an escape", start + R"(\u00)", 1, "", noResponse},
        {"cut before the object's end", start + "\"", 1, "", noResponse},
        {"bad sequence at the end", start + "\xC0\xAF\"}", 1, "", noResponse},
        {"control character at the end", start + "\x01\"}", 1, "", noResponse},
        {"lone surrogate at the end", start + R"(\ud83c"})", 1, "", noResponse},
        {"unknown escape at the end", start + R"(\x"})", 1, "", noResponse},
        {"a byte after the object", start + "\"} \n;", 1, "", noResponse},
        {"too large", start + std::string((64u << 20) - start.size(), 'x') + "\"}", 1, "", noResponse},
        {"another form", R"({"output":")" + body + R"(","ok":true} )", 0,
         AgentJson::parse("\"" + body + "\"").get<std::string>() + "\n", ""},
        {"ending in white space", start + "\"}\r\n\t ", 0,
         AgentJson::parse("\"" + body + "\"").get<std::string>() + "\n", ""},
    };
    // The client's only argument is the case index, and the raw bytes of that case are written as
    // its response.
    answerWith([&cases](const AgentRequest& request) { return cases[std::stoul(request.arguments[0])].response; });

    // Each thread writes only its own slot. A folder of its own per case keeps the fixed capture
    // file names apart, and running all cases together makes the test wait about one time-out
    // instead of one per case.
    std::vector<ProcessRun> results(std::size(cases));
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const fs::path folder = work / std::to_string(i);
        fs::create_directories(folder);
        // i and folder are captured by value, because the loop changes them.
        runs.emplace_back([&, i, folder] {
            results[i] = run(qly, {"--connection-file", connectionFile.string(), std::to_string(i)}, folder);
        });
    }
    for (auto& thread : runs)
        thread.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].status, cases[i].status);
        EXPECT_TRUE(results[i].out == cases[i].out) << results[i].out.size() << " bytes printed";
        EXPECT_EQ(results[i].err, cases[i].err);
    }
}

TEST_F(QlyProcess, AScriptFileTravelsAsTextAndTheRequestSizeIsBounded)
{
    answer([](const AgentRequest&) { return AgentResponse{true, "{}"}; });
    // Encoded, every "/" takes two bytes: a text of 1,000,000 bytes reaches the
    // request limit exactly with the right number of slashes.
    const auto requestSize = [&](const std::string& text) {
        return encode(AgentRequest{std::string(72, 'T'), {"scripts", "create", "T", "--text", text}})->size();
    };
    std::string text(1'000'000, 'a');
    const std::size_t slashes = 1'050'000 - requestSize(text);
    std::fill_n(text.begin(), slashes, '/');
    ASSERT_EQ(requestSize(text), 1'050'000u);
    CliFixture::writeFile(work / "exact.txt", text);
    // One more slash makes the request 1,050,001 bytes, one over the limit.
    text[slashes] = '/';
    CliFixture::writeFile(work / "over.txt", text);

    ProcessRun result = qlyRun({"scripts", "create", "T", "--file", "exact.txt"});
    EXPECT_EQ(result.status, 0) << result.err;
    result = qlyRun({"scripts", "create", "T", "--file", "over.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "{\"error\":\"Command is too large.\"}\n");

    CliFixture::writeFile(work / "short.txt", "Line one\r\nzwei – drei");
    result = qlyRun({"scripts", "update", "ID", "--title", "T", "--file", "short.txt", "--file", "x"});
    EXPECT_EQ(result.status, 0);
    stopResponder();
    const auto sent = sentRequests();
    // Two requests were sent: the exact one and the update. The over-limit file never reached the
    // application.
    ASSERT_EQ(sent.size(), 2u);
    // The first --file becomes --text with the file's content, CRLF and non-ASCII kept. The second
    // --file is passed on unchanged.
    EXPECT_EQ(sent[1].arguments, (std::vector<std::string>{"scripts", "update", "ID", "--title", "T", "--text",
                                                           "Line one\r\nzwei – drei", "--file", "x"}));
}

TEST_F(QlyProcess, ExportWritesTheTextInEitherMode)
{
    answer([](const AgentRequest& request) {
        if (request.arguments[2] == "unknown")
            return AgentCommand::failure("Unknown command or script ID. ProcessRun --help or scripts list.");
        return AgentResponse{true, AgentJson::reply(nlohmann::json{{"id", request.arguments[2]}, {"text", "é\n\tx"}})};
    });
    // Export sends scripts show ID, writes the reply's text field, and prints the absolute path it
    // wrote to.
    ProcessRun result = qlyRun({"scripts", "export", "ID", "--file", "out.txt"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, AgentJson::reply(nlohmann::json{{"exported", (work / "out.txt").string()}}) + "\n");
    EXPECT_EQ(readFile(work / "out.txt"), "é\n\tx");
    EXPECT_EQ(sentRequests().back().arguments, (std::vector<std::string>{"scripts", "show", "ID"}));

    // Without --overwrite an existing file is refused and keeps its content.
    CliFixture::writeFile(work / "kept.txt", "old");
    result = qlyRun({"scripts", "export", "ID", "--file", "kept.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "{\"error\":\"Could not export text: File exists\"}\n");
    EXPECT_EQ(readFile(work / "kept.txt"), "old");

    result = qlyRun({"scripts", "export", "ID", "--file", (work / "kept.txt").string(), "--overwrite"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(work / "kept.txt"), "é\n\tx");

    // When the application fails the command, no file is created.
    result = qlyRun({"scripts", "export", "unknown", "--file", "none.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(work / "none.txt"));
}

// The disk fills up (here: a limit on the size of the files qly may write) in the
// middle of an export: no part of the text is left under the export's name, and
// an exported file has the user's default permissions, not the owner-only ones of
// the agent's files.
TEST_F(QlyProcess, AnExportIsWrittenWholeOrNotAtAll)
{
    const std::string large(200'000, 'x');
    answer([&](const AgentRequest& request) {
        return AgentResponse{true,
                             AgentJson::reply(nlohmann::json{{"text", request.arguments[2] == "large" ? large : "é"}})};
    });
    const struct {
        const char* id;
        bool overwrite;
        const char* expected;
    } cases[] = {
        {"small", false, "é"},
        {"small", true, "é"},
        {"large", false, nullptr},
        {"large", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.overwrite ? " with --overwrite" : ""));
        const fs::path file = work / "export.txt";
        fs::remove(file);
        if (c.overwrite)
            CliFixture::writeFile(file, "old");
        // umask 027 gives a new file mode 0666 & ~027 = 0640. ulimit -f 64 caps file size far
        // below 200,000 bytes while "é" still fits. Ignoring XFSZ makes an oversized write fail
        // with an error instead of killing the process. "sh" fills $0, so "$@" is the client and
        // its arguments.
        std::vector<std::string> words{"-c",
                                       "umask 027; ulimit -f 64; trap '' XFSZ; exec \"$@\"",
                                       "sh",
                                       qly.string(),
                                       "--connection-file",
                                       connectionFile.string(),
                                       "scripts",
                                       "export",
                                       c.id,
                                       "--file",
                                       "export.txt"};
        if (c.overwrite)
            words.emplace_back("--overwrite");
        // Runs through the shell, so that the limits apply only to the client.
        const ProcessRun result = run("/bin/sh", words, work);
        if (c.expected) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(readFile(file), c.expected);
            struct stat status {};
            ASSERT_EQ(::stat(file.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0640u);
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "{\"error\":\"Could not export text: File too large\"}\n");
            if (c.overwrite)
                EXPECT_EQ(readFile(file), "old");
            else
                EXPECT_FALSE(fs::exists(file));
        }
        // Nothing else is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), fs::exists(file) ? 1 : 0);
    }
}

// Outside copies refuse a real command, so success through the link shows that the client resolves
// the link back into the bundle.
TEST_F(QlyProcess, ALinkOutsideTheBundleFindsIt)
{
    answer([](const AgentRequest&) { return AgentResponse{true, "{}"}; });
    const fs::path link = fixture.root / "bin" / "qly";
    fs::create_directories(link.parent_path());
    fs::create_symlink(qly, link);
    // By the link's path, and by its bare name as a shell starts a program it
    // found on the PATH.
    for (const std::optional<std::string>& argv0 : {std::optional<std::string>(), std::optional<std::string>("qly")}) {
        SCOPED_TRACE(argv0.value_or(link.string()));
        const ProcessRun result = run(link, {"--connection-file", connectionFile.string(), "status"}, work, argv0);
        EXPECT_EQ(result.status, 0) << result.err;
    }
}

TEST_F(QlyProcess, NoAnswerEndsInTheTimeOutAndAnUndecodableResponseStays)
{
    // The "application" writes garbage under the response name and never answers.
    answer([](const AgentRequest&) { return AgentResponse{true, "{}"}; });
    // Starting and at once stopping the responder leaves nobody to answer the request, since none
    // exists yet.
    stopResponder();
    // Waits up to 400 × 10 ms, about four seconds, for the client's request, then writes
    // undecodable bytes once under its response name.
    std::thread garbage([this] {
        for (int i = 0; i < 400; ++i) {
            for (const auto& entry : fs::directory_iterator(control)) {
                if (const auto uuid = AgentFiles::requestUuid(entry.path().filename().string())) {
                    CliFixture::writeFile(control / (*uuid + ".response"), "not a response");
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const ProcessRun result = qlyRun({"status"});
    garbage.join();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "{\"error\":\"The app did not respond. Inspect current state before retrying a change.\"}\n");
    std::size_t leftRequests = 0;
    std::size_t responses = 0;
    for (const auto& entry : fs::directory_iterator(control)) {
        leftRequests += entry.path().extension() == ".request";
        responses += entry.path().extension() == ".response";
    }
    // The request file is gone even though nothing answered it, and the undecodable response is
    // left where it was.
    EXPECT_EQ(leftRequests, 0u);
    EXPECT_EQ(responses, 1u);
}

} // namespace
