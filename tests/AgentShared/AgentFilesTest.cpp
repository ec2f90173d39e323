/*
 * Tests the AgentFiles helpers: turning request file names into UUID text, making random UUID
 * text, replacing a file atomically, and reading a descriptor up to a byte limit. The AtomicWrite
 * fixture gives each test its own new folder under the temporary directory and removes it
 * afterwards. Because the folder starts empty, a test can count its entries to show that no
 * temporary file was left beside the target. Atomic writes are checked for content, for permission
 * bits whatever the umask, for refusal when the target is kept or is a directory, and for names of
 * 255 bytes. Bounded reads are checked on regular files and on pipes: below, at and one byte past
 * the limit.
 */
#include "AgentFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(AgentFiles, RequestNamesAreUuidsWithALowerCaseExtension)
{
    // A nullopt UUID means the name is refused. Upper- and lower-case hex are both accepted, but
    // an upper-case or different extension, an empty stem, missing hyphens or a non-hex 'G' are
    // refused.
    const struct {
        const char* name;
        std::optional<std::string> uuid;
    } cases[] = {
        {"0F8FAD5B-D9CB-469F-A165-70867728950E.request", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"0f8fad5b-d9cb-469f-a165-70867728950e.request", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E.REQUEST", std::nullopt},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E.response", std::nullopt},
        {"notes.request", std::nullopt},
        {".request", std::nullopt},
        {"0F8FAD5BD9CB469FA16570867728950E.request", std::nullopt},
        {"0F8FAD5B-D9CB-469F-A165-70867728950G.request", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentFiles::requestUuid(c.name), c.uuid) << c.name;
    // Fresh text must pass isUuidText and hold no lower-case hex letters, and two calls must
    // differ.
    const std::string fresh = AgentFiles::randomUuidText();
    EXPECT_TRUE(AgentFiles::isUuidText(fresh));
    EXPECT_EQ(fresh.find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(fresh, AgentFiles::randomUuidText());
}

class AtomicWrite : public testing::Test {
protected:
    void SetUp() override
    {
        // The random suffix keeps concurrent runs from sharing or deleting each other's folder.
        folder = fs::temp_directory_path() / ("agent-files-" + AgentFiles::randomUuidText());
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    fs::path folder;
};

TEST_F(AtomicWrite, ReplacesTheFileWithOwnerOnlyAccessWhateverTheUmask)
{
    const fs::path file = folder / "connection.json";
    std::ofstream(file) << "old";
    ::chmod(file.c_str(), 0644);
    // The file starts at 0644 and the umask is cleared, so a result of 0600 shows that
    // writeAtomically sets owner-only access itself. The umask is restored before any assertion
    // can end the test.
    const mode_t previous = ::umask(0);
    const auto error = AgentFiles::writeAtomically(file, "new bytes");
    ::umask(previous);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(read(file), "new bytes");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // Exactly one entry means no temporary file survived the replacement.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, AFailureLeavesNothingBehind)
{
    // A missing parent folder must fail with no_such_file_or_directory, and nothing may be
    // created.
    const auto error = AgentFiles::writeAtomically(folder / "missing" / "connection.json", "x");
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    fs::create_directory(folder / "target");
    std::ofstream(folder / "target" / "inside") << "x";
    // A non-empty directory as target must give an error, and afterwards only "target" may remain
    // in the folder.
    EXPECT_TRUE(AgentFiles::writeAtomically(folder / "target", "bytes"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, AKeptFileIsNeverReplaced)
{
    const fs::path file = folder / "export.txt";
    // With Existing::keep the second write fails with file_exists, the first content stays, and
    // the kept file still has 0600.
    ASSERT_FALSE(AgentFiles::writeAtomically(file, "first", AgentFiles::Access::ownerOnly, AgentFiles::Existing::keep));
    EXPECT_EQ(AgentFiles::writeAtomically(file, "second", AgentFiles::Access::ownerOnly, AgentFiles::Existing::keep),
              std::errc::file_exists);
    EXPECT_EQ(read(file), "first");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// An export may name a file as long as a folder entry allows (255 bytes), in any
// script: the temporary file beside it must still fit.
TEST_F(AtomicWrite, AFileWithTheLongestNameIsWritten)
{
    std::string ideographs;
    // The second name is 83 + 56 × 3 + 4 = 255 bytes, the same as the first name's 251 + 4.
    for (int i = 0; i < 56; ++i)
        ideographs += "\u6587"; // three bytes each
    for (const std::string& name : {std::string(251, 'a') + ".txt", std::string(83, 'a') + ideographs + ".txt"}) {
        ASSERT_EQ(name.size(), 255u);
        const fs::path file = folder / name;
        const auto error = AgentFiles::writeAtomically(file, "long", AgentFiles::Access::userDefault,
                                                       AgentFiles::Existing::keep);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(read(file), "long");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        // Removing the file lets the next name's count of one check only that name.
        fs::remove(file);
    }
}

// What tells its size is read into a buffer of that size; a pipe tells none and
// grows its buffer as it goes. Either way one byte past the limit is refused.
TEST(BoundedRead, ReadsToTheEndButNeverPastTheLimit)
{
    const fs::path file = fs::temp_directory_path() / ("bounded-" + AgentFiles::randomUuidText());
    const struct {
        bool pipe;
        std::size_t size;
        std::size_t limit;
    } cases[] = {
        {false, 0, 10},         {false, 100'000, 100'000}, {false, 100'001, 100'000}, {true, 0, 10},
        {true, 10'000, 10'000}, {true, 10'001, 10'000},    {true, 60'000, 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pipe ? "pipe " : "file ") + std::to_string(c.size) + " of "
                     + std::to_string(c.limit));
        std::string bytes(c.size, 'a');
        // Every 997th byte is changed so a misplaced chunk shows in the comparison; for example,
        // at 997 the byte is 'b' + 17, which is 's'.
        for (std::size_t at = 0; at < bytes.size(); at += 997)
            bytes[at] = static_cast<char>('b' + at % 20);
        int fd = -1;
        if (c.pipe) {
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 16);
            ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(ends[1]);
            fd = ends[0];
        } else {
            std::ofstream(file, std::ios::binary) << bytes;
            fd = ::open(file.c_str(), O_RDONLY);
        }
        // errno is cleared first and read before close, so any EFBIG seen comes from readAtMost.
        errno = 0;
        const auto read = AgentFiles::readAtMost(fd, c.limit);
        const int error = errno;
        ::close(fd);
        if (c.size <= c.limit) {
            EXPECT_EQ(read, bytes);
        } else {
            EXPECT_EQ(read, std::nullopt);
            EXPECT_EQ(error, EFBIG);
        }
    }
    fs::remove(file);
}

} // namespace
