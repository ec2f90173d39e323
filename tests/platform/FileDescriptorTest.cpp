// Opening only regular files: anything else at the path is refused, and left
// unopened, since opening a FIFO or a device acts on it.
#include "FileDescriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Each test gets a new folder of its own, which is removed in TearDown.
class FileDescriptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "file-descriptor-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

} // namespace

TEST_F(FileDescriptorTest, OpensOnlyRegularFiles)
{
    struct Case {
        const char* description;
        fs::path path;
        int flags;
        int error;
    };
    {
        // The FileDescriptor is scoped so that it closes the new file before the cases run. O_EXCL
        // makes sure the file is new.
        FileDescriptor made(::open((folder / "file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_GE(made.get(), 0);
    }
    fs::create_symlink("file", folder / "link");
    fs::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // An error of 0 means a descriptor is expected. Otherwise it is the errno that openRegularFile
    // leaves after returning a negative descriptor.
    const Case cases[] = {
        {"a regular file", folder / "file", O_RDONLY, 0},
        {"a link to one, followed", folder / "link", O_RDONLY, 0},
        {"a link where none is followed", folder / "link", O_RDONLY | O_NOFOLLOW, ELOOP},
        {"a folder", folder / "folder", O_RDONLY, EINVAL},
        {"a FIFO", folder / "fifo", O_RDONLY, EINVAL},
        {"a device", "/dev/null", O_RDWR, EINVAL},
        {"nothing", folder / "missing", O_RDONLY, ENOENT},
        {"nothing, made", folder / "made", O_WRONLY | O_CREAT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // Cleared before each case, so an errno left by an earlier case cannot match by accident.
        errno = 0;
        struct stat status {};
        // The last argument receives the status of what was opened; on success it must show a
        // regular file.
        const FileDescriptor fd = openRegularFile(c.path, c.flags, 0600, &status);
        EXPECT_EQ(fd.get() >= 0 ? 0 : errno, c.error);
        if (fd.get() >= 0) {
            EXPECT_TRUE(S_ISREG(status.st_mode));
        }
    }
}

// A writer waiting for a reader of the FIFO goes on only when someone opens it:
// the refusal must not be that someone.
TEST_F(FileDescriptorTest, AFifoIsRefusedWithoutBeingOpened)
{
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::promise<void> writerOpened;
    std::future<void> opened = writerOpened.get_future();
    std::atomic<pid_t> writerThread = 0;
    std::thread writer([&] {
        // The kernel thread id, taken with the gettid syscall, names the writer's entry under
        // /proc/self/task.
        writerThread = static_cast<pid_t>(::syscall(SYS_gettid));
        // Opening a FIFO for writing without O_NONBLOCK blocks until a reader opens it.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        writerOpened.set_value();
        if (fd >= 0)
            ::close(fd);
    });
    // Until the writer waits in its open for a reader.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls the writer's wchan, the kernel function it sleeps in, until it reads wait_for_partner
    // (where a FIFO open waits for the other end) or 10 seconds pass. Only then is the writer
    // known to be waiting.
    for (std::string waitingIn; waitingIn != "wait_for_partner" && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (writerThread != 0)
            std::ifstream("/proc/self/task/" + std::to_string(writerThread) + "/wchan") >> waitingIn;
    }

    errno = 0;
    EXPECT_LT(openRegularFile(fifo, O_RDONLY).get(), 0);
    EXPECT_EQ(errno, EINVAL);
    // The writer has still not left its open 200 ms later, so openRegularFile never opened the
    // FIFO for reading.
    EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    // Let the writer go.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The non-blocking read-side open returns at once and releases the writer, so both the future
    // and join complete.
    opened.wait();
    writer.join();
    if (reader >= 0)
        ::close(reader);
}
