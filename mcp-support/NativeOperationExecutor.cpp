#include "NativeOperationExecutor.h"

#include "FileDescriptor.h"
#include "ScriptId.h"
#include "Utf8Validation.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(25);

std::string describe(int error)
{
    return std::generic_category().message(error);
}

OperationResult failed(const std::string& description)
{
    return {false, "App operation failed: " + description};
}

// Removes the run's folder and everything in it when the run ends; a failure to
// remove it is ignored.
class FolderRemoval {
public:
    explicit FolderRemoval(fs::path folder)
        : folder_(std::move(folder))
    {
    }
    ~FolderRemoval()
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;

private:
    fs::path folder_;
};

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes the script text beside its final name, then moves it into place, so `qly`
// never sees half a file. Returns a description on failure.
std::optional<std::string> writeScript(const fs::path& file, std::string_view text)
{
    const fs::path partial = fs::path(file).concat(".partial");
    {
        const FileDescriptor fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            return "Could not write " + partial.string() + ": " + describe(errno);
        if (!writeAll(fd.get(), text))
            return "Could not write " + partial.string() + ": " + describe(errno);
    }
    if (::rename(partial.c_str(), file.c_str()) != 0)
        return "Could not write " + file.string() + ": " + describe(errno);
    if (::chmod(file.c_str(), 0600) != 0)
        return "Could not set the permissions of " + file.string() + ": " + describe(errno);
    return std::nullopt;
}

bool carriesScriptText(const std::vector<std::string>& words)
{
    return words.size() >= 5 && words[0] == "scripts" && (words[1] == "create" || words[1] == "update")
           && words[3] == "--text";
}

// Starts the client with the two reply files as its output and nothing as its input.
// Returns 0 and sets `pid`, or returns the error number.
int spawnClient(const fs::path& executable, const std::vector<std::string>& words, int output, int error, pid_t& pid)
{
    std::vector<std::string> arguments;
    arguments.reserve(words.size() + 1);
    arguments.push_back(executable.string());
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);

    // The server ignores SIGPIPE and its worker may block signals; the client starts
    // with neither.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int result = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// Collects a client that outlived its time limit once it ends, so it leaves no zombie.
void reapLater(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
}

// Reads the reply file: its size from the metadata first, then the bytes, never more
// than one byte over the limit, so a file that grows meanwhile is still refused.
OperationResult readReply(const fs::path& file, bool success)
{
    const FileDescriptor fd = openRegularFile(file, O_RDONLY | O_NOFOLLOW);
    if (fd.get() < 0)
        return failed("Could not read " + file.string() + ": "
                      + (errno == EINVAL ? std::string("it is not a regular file") : describe(errno)));
    struct stat metadata {};
    if (::fstat(fd.get(), &metadata) != 0)
        return failed("Could not read " + file.string() + ": " + describe(errno));
    constexpr std::size_t limit = NativeOperationExecutor::maxReplyBytes;
    const auto size = static_cast<std::uintmax_t>(metadata.st_size);
    if (size > limit)
        return {false, "App response exceeded the supported size."};
    // Room for the reported size and one byte more, to notice growth; replies are
    // mostly small, so the buffer starts at what the file holds.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == text.size()) {
            if (length > limit)
                return {false, "App response exceeded the supported size."};
            text.resize(std::min(limit + 1, text.size() * 2));
        }
        const ssize_t got = ::read(fd.get(), text.data() + length, text.size() - length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failed("Could not read " + file.string() + ": " + describe(errno));
        }
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    if (length > limit)
        return {false, "App response exceeded the supported size."};
    text.resize(length);
    if (!Utf8Validation::isValid(text))
        return {success, "App response was not UTF-8."};
    return {success, std::move(text)};
}

} // namespace

NativeOperationExecutor::NativeOperationExecutor(fs::path app, std::string cliName,
                                                 std::optional<std::string> connection, Options options)
    : app_(std::move(app))
    , cliName_(std::move(cliName))
    , connection_(std::move(connection))
    , options_(std::move(options))
{
}

NativeOperationExecutor::NativeOperationExecutor(fs::path app, std::string cliName,
                                                 std::optional<std::string> connection)
    : NativeOperationExecutor(std::move(app), std::move(cliName), std::move(connection), Options{})
{
}

NativeOperationExecutor::~NativeOperationExecutor()
{
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void NativeOperationExecutor::run(std::vector<std::string> words, Completion done)
{
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(Job{std::move(words), std::move(done)});
        // The worker starts with the first call, long after any hand-over.
        if (!worker_.joinable())
            worker_ = std::thread(&NativeOperationExecutor::work, this);
    }
    queueChanged_.notify_one();
}

void NativeOperationExecutor::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job.done(execute(std::move(job.words)));
    }
}

OperationResult NativeOperationExecutor::execute(std::vector<std::string> words)
{
    const std::lock_guard turn(turn_);
    fs::path root = options_.temporaryDirectory;
    if (root.empty()) {
        std::error_code error;
        root = fs::temp_directory_path(error);
        if (error)
            return failed("Could not find the temporary folder: " + error.message());
    }
    const fs::path folder = root / ("corvane-mcp-" + ScriptId::random().toString());
    if (::mkdir(folder.c_str(), 0700) != 0)
        return failed("Could not create the folder " + folder.string() + ": " + describe(errno));
    const FolderRemoval removal(folder);
    return executeInFolder(std::move(words), folder);
}

OperationResult NativeOperationExecutor::executeInFolder(std::vector<std::string> words, const fs::path& folder)
{
    // Script text goes through a private file, never on a command line other users can read.
    if (carriesScriptText(words)) {
        const fs::path script = folder / "script.txt";
        if (const auto problem = writeScript(script, words[4]))
            return failed(*problem);
        words[3] = "--file";
        words[4] = script.string();
    }
    if (connection_)
        words.insert(words.begin(), {"--connection-file", *connection_});

    const fs::path outputFile = folder / "output.json";
    const fs::path errorFile = folder / "error.json";
    // In the run's own folder, yet nothing put there meanwhile may hold the run.
    const FileDescriptor output = openRegularFile(outputFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (output.get() < 0)
        return failed("Could not open " + outputFile.string() + ": " + describe(errno));
    const FileDescriptor error = openRegularFile(errorFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (error.get() < 0)
        return failed("Could not open " + errorFile.string() + ": " + describe(errno));

    const fs::path executable = app_ / "Contents" / "Helpers" / cliName_;
    pid_t pid = 0;
    if (const int problem = spawnClient(executable, words, output.get(), error.get(), pid))
        return failed("Could not start " + executable.string() + ": " + describe(problem));

    const auto deadline = std::chrono::steady_clock::now() + options_.timeLimit;
    int status = 0;
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            break;
        if (waited < 0 && errno != EINTR)
            return failed("Could not wait for " + executable.string() + ": " + describe(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGTERM);
            reapLater(pid);
            return {false, "App operation timed out. Inspect current state before retrying a change."};
        }
        std::this_thread::sleep_for(pollInterval);
    }

    const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return readReply(success ? outputFile : errorFile, success);
}
