// Owner-only files written so that a crash leaves the old or the new whole file,
// and read only as regular files within a size limit.
#include "DurableFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own new folder, which is removed afterwards, so entries() counts only what
// that test and the code under test left behind.
class DurableFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the XXXXXX inside the string's own buffer, so pattern holds the real
        // folder name once the call succeeds.
        std::string pattern = (fs::temp_directory_path() / "durable-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Returns the code carried by a DurableFile::Error thrown from work, or 0 when work returns.
    // Any other exception type passes through to the test.
    int codeOf(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const DurableFile::Error& error) {
            return error.code();
        }
        return 0;
    }
    // Counts hidden entries too, so a leftover temporary file next to the target makes the count
    // too high.
    std::size_t entries() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    fs::path folder;
};

// lstat reports a symlink's own mode rather than its target's. The mask keeps the permission,
// setuid, setgid and sticky bits and drops the file-type bits.
mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

} // namespace

TEST_F(DurableFileTest, AReplacedFileIsOwnerOnlyWhateverTheUmask)
{
    // With a umask of 0 nothing is masked away, so the 0600 checked below must come from
    // DurableFile itself.
    const mode_t previous = ::umask(0);
    DurableFile::replace(folder / "state.json", "one");
    DurableFile::replace(folder / "state.json", "two");
    DurableFile::createNew(folder / "export.json", "three");
    ::umask(previous);
    EXPECT_EQ(DurableFile::read(folder / "state.json", 100), "two");
    EXPECT_EQ(modeOf(folder / "state.json"), 0600u);
    EXPECT_EQ(modeOf(folder / "export.json"), 0600u);
    // Two replaces and one create leave exactly two names, so no temporary file survives.
    EXPECT_EQ(entries(), 2u);
}

TEST_F(DurableFileTest, AWriteStoppedBeforeTheRenameLeavesTheOldFileAndNoLeftovers)
{
    DurableFile::replace(folder / "state.json", "old");
    // The test expects that a throw from this callback leaves the old contents in place and
    // removes the temporary file (see the count of 1 below).
    EXPECT_THROW(DurableFile::replace(folder / "state.json", "new", 0600, [] { throw std::runtime_error("crash"); }),
                 std::runtime_error);
    EXPECT_EQ(DurableFile::read(folder / "state.json", 100), "old");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(DurableFileTest, CreatingNeverTouchesAFileOfThatName)
{
    DurableFile::createNew(folder / "export.json", "first");
    EXPECT_EQ(codeOf([&] { DurableFile::createNew(folder / "export.json", "second"); }), EEXIST);
    fs::create_symlink("elsewhere", folder / "link.json");
    // A dangling link counts as an existing name. The next line checks that createNew did not
    // follow the link and create its target.
    EXPECT_EQ(codeOf([&] { DurableFile::createNew(folder / "link.json", "second"); }), EEXIST);
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    EXPECT_EQ(DurableFile::read(folder / "export.json", 100), "first");
}

TEST_F(DurableFileTest, ACopyIsANewOwnerOnlyFileOfTheSameBytes)
{
    // The size, 3 MiB plus 17 bytes, is not a round number, and one byte differs at offset 12345,
    // so any dropped, repeated or shifted part of the copy would fail the comparison.
    std::string large(3 * 1024 * 1024 + 17, 'x');
    large[12345] = 'y';
    // The source is 0644, so a copy that ends up 0600 shows that copyNew sets the mode itself
    // rather than copying the source's mode.
    DurableFile::replace(folder / "source", large, 0644);
    // copyNew returns the number of bytes it copied.
    EXPECT_EQ(DurableFile::copyNew(folder / "source", folder / "copy"), large.size());
    EXPECT_EQ(DurableFile::read(folder / "copy", large.size()), large);
    EXPECT_EQ(modeOf(folder / "copy"), 0600u);
    EXPECT_EQ(codeOf([&] { DurableFile::copyNew(folder / "source", folder / "copy"); }), EEXIST);
    EXPECT_EQ(codeOf([&] { DurableFile::copyNew(folder / "missing", folder / "other"); }), ENOENT);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // A FIFO source is refused with EINVAL, and the next line checks that no destination was made.
    EXPECT_EQ(codeOf([&] { DurableFile::copyNew(folder / "fifo", folder / "other"); }), EINVAL);
    EXPECT_FALSE(fs::exists(folder / "other"));
}

TEST_F(DurableFileTest, AFileWrittenInPiecesIsWholeAndOnlyThenTakesItsName)
{
    DurableFile::replace(folder / "state.json", "old");
    std::string expected;
    // 5000 pieces of 507 to 510 bytes each, every one appended to the writer's buffer and followed
    // by spill(). That totals 5000 × 506 + 18890 digit bytes = 2,548,890 bytes.
    DurableFile::replace(folder / "state.json", [&](DurableFile::Writer& writer) {
        for (int piece = 0; piece < 5000; ++piece) {
            const std::string text = "piece " + std::to_string(piece) + std::string(500, '.');
            writer.buffer() += text;
            expected += text;
            writer.spill();
            // Until the rename, readers see the old file.
            if (piece == 4000) {
                // By piece 4000 about 2 MB have been spilled, yet reading the name with a limit of
                // 100 still gives "old".
                EXPECT_EQ(DurableFile::read(folder / "state.json", 100), "old");
            }
        }
    });
    // The limit equals the file's size exactly, so a file of exactly the limit must be accepted.
    EXPECT_EQ(DurableFile::read(folder / "state.json", expected.size()), expected);

    EXPECT_THROW(DurableFile::replace(folder / "state.json",
                                      [](DurableFile::Writer& writer) {
                                          // 3 << 20 is 3 MiB, spilled before the throw. Afterwards
                                          // the previous whole file and a single entry must
                                          // remain.
                                          writer.buffer() += std::string(3 << 20, 'z');
                                          writer.spill();
                                          throw std::runtime_error("stopped");
                                      }),
                 std::runtime_error);
    EXPECT_EQ(DurableFile::read(folder / "state.json", expected.size()), expected);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(DurableFileTest, ReadsOnlyRegularFilesWithinTheLimit)
{
    DurableFile::replace(folder / "ten", "0123456789");
    EXPECT_EQ(DurableFile::read(folder / "ten", 10), "0123456789");
    // A 10-byte file with a limit of 9 fails with EFBIG instead of being cut short.
    EXPECT_EQ(codeOf([&] { DurableFile::read(folder / "ten", 9); }), EFBIG);
    EXPECT_EQ(codeOf([&] { DurableFile::read(folder / "missing", 10); }), ENOENT);
    fs::create_symlink("ten", folder / "link");
    // read does not follow a symlink, even one to a regular file; ELOOP is what open with
    // O_NOFOLLOW reports for a link.
    EXPECT_EQ(codeOf([&] { DurableFile::read(folder / "link", 10); }), ELOOP);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // A FIFO with no writer would block an ordinary open: this one returns.
    EXPECT_EQ(codeOf([&] { DurableFile::read(folder / "fifo", 10); }), EINVAL);
    fs::create_directory(folder / "inner");
    // A folder is refused with the same EINVAL as a FIFO.
    EXPECT_EQ(codeOf([&] { DurableFile::read(folder / "inner", 10); }), EINVAL);
}

TEST_F(DurableFileTest, APrivateFolderIsMadeWithItsParentsAndMustBeARealFolder)
{
    const fs::path deep = folder / "a" / "b" / "c";
    // All three missing levels are made. The next checks show that both the deepest level and an
    // intermediate one are 0700.
    DurableFile::createPrivateFolder(deep);
    EXPECT_EQ(modeOf(deep), 0700u);
    EXPECT_EQ(modeOf(folder / "a"), 0700u);
    // A second call on a folder that already exists and is private succeeds.
    DurableFile::createPrivateFolder(deep);

    fs::create_symlink("a", folder / "link");
    // A symlink to a real folder is refused with EEXIST, not followed.
    EXPECT_EQ(codeOf([&] { DurableFile::createPrivateFolder(folder / "link"); }), EEXIST);
    DurableFile::createNew(folder / "file", "");
    // For a regular file at the path, only some nonzero code is required.
    EXPECT_NE(codeOf([&] { DurableFile::createPrivateFolder(folder / "file"); }), 0);
    // Only root can give a folder to another user, so this case runs only as root. A folder owned
    // by that user is refused with EPERM.
    if (::geteuid() == 0) {
        fs::create_directory(folder / "theirs");
        ASSERT_EQ(::chown((folder / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(codeOf([&] { DurableFile::createPrivateFolder(folder / "theirs"); }), EPERM);
    }
}

// Restricting takes the bits outside what is allowed from a regular file or
// folder of this user, also one its owner may not read; a link, a FIFO and
// another user's file stay as they are. As root (who may open anything) the
// call runs as another user, the owner of the files, so a need to open them
// for reading shows.
TEST_F(DurableFileTest, RestrictingPermissionsTakesWhatIsNotAllowed)
{
    enum class Kind { file, directory, link, fifo };
    struct Case {
        const char* description;
        Kind kind;
        mode_t mode;
        bool otherOwner;
        mode_t expected;
    };
    // The expected mode is mode & allowed for this user's files and folders: 0266 & 0600 = 0200
    // and 0377 & 0700 = 0300. The link and the FIFO stay as made.
    std::vector<Case> cases = {
        {"a file open to others", Kind::file, 0644, false, 0600},
        {"a file its owner may only write", Kind::file, 0266, false, 0200},
        {"an already private file", Kind::file, 0600, false, 0600},
        {"a folder open to others", Kind::directory, 0755, false, 0700},
        {"a folder its owner may not list", Kind::directory, 0377, false, 0300},
        {"a link to a file open to others", Kind::link, 0644, false, 0644},
        {"a FIFO", Kind::fifo, 0666, false, 0666},
    };
    const bool root = ::geteuid() == 0;
    // As root, the files are given to uid 65534 and the call runs in a child with that uid.
    // Otherwise the current user owns the files already.
    const uid_t owner = root ? 65534 : ::geteuid();
    // This file is given to uid 0 while the call runs as 65534, so it must stay 0644.
    if (root)
        cases.push_back({"a file of another user", Kind::file, 0644, true, 0644});
    // The user the call runs as must reach the files.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const fs::path path = folder / "entry";
        const fs::path target = folder / "target";
        // Both names are cleared each round, with remove_all because the last case may have left a
        // folder there.
        fs::remove_all(path);
        fs::remove_all(target);
        switch (c.kind) {
        case Kind::file:
            DurableFile::createNew(path, "contents");
            break;
        case Kind::directory:
            fs::create_directory(path);
            break;
        case Kind::link:
            DurableFile::createNew(target, "contents");
            fs::create_symlink(target, path);
            break;
        case Kind::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        }
        // For a link, the mode is set and checked on the target, because chmod follows links. The
        // link itself is what restrictPermissions receives.
        const fs::path changed = c.kind == Kind::link ? target : path;
        ASSERT_EQ(::chmod(changed.c_str(), c.mode), 0);
        if (root) {
            // lchown changes the link itself and chown changes what it points to. For a case that
            // is not a link, both calls change the same entry.
            ASSERT_EQ(::lchown(path.c_str(), c.otherOwner ? 0 : owner, c.otherOwner ? 0 : owner), 0);
            ASSERT_EQ(::chown(changed.c_str(), c.otherOwner ? 0 : owner, c.otherOwner ? 0 : owner), 0);
        }

        // Folders keep the owner's execute bit, 0700, so they can still be entered; files are
        // limited to 0600.
        const mode_t allowed = c.kind == Kind::directory ? 0700 : 0600;
        if (root) {
            // Forking keeps the test process root; only the child gives up its ids.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The gid is changed first, because after setuid to a non-root user the process
                // may no longer change its gid.
                if (::setgid(owner) != 0 || ::setuid(owner) != 0)
                    ::_exit(1);
                // An exception escaping here ends the child by std::terminate, not with exit
                // status 0, which fails the assertion in the parent.
                DurableFile::restrictPermissions(path, allowed);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            DurableFile::restrictPermissions(path, allowed);
        }
        EXPECT_EQ(modeOf(changed), c.expected);
    }
}

// A target may have the longest name a folder entry allows; its temporary name
// is cut short to fit, never in the middle of a character.
TEST_F(DurableFileTest, AFileWithTheLongestNameIsReplaced)
{
    std::string ideographs;
    // 56 characters of 3 bytes each make 168 bytes.
    for (int i = 0; i < 56; ++i)
        ideographs += "\u6587"; // three bytes each
    // Both names are 255 bytes: 251 + 4, and 83 + 168 + 4. The second has multi-byte characters
    // where the cut falls.
    for (const std::string& name : {std::string(251, 'a') + ".txt", std::string(83, 'a') + ideographs + ".txt"}) {
        ASSERT_EQ(name.size(), 255u);
        DurableFile::replace(folder / name, "first");
        DurableFile::replace(folder / name, "second");
        EXPECT_EQ(DurableFile::read(folder / name, 100), "second");
        EXPECT_EQ(entries(), 1u);
        fs::remove(folder / name);

        // With the leading dot and the 17-byte suffix, at most 237 bytes of the name fit. The
        // ASCII name keeps 237 bytes, giving 255. The other keeps 83 bytes plus 51 whole
        // characters (153 bytes) = 236, giving 254.
        const std::string temporary = DurableFile::temporaryName(name, ".tmp-0123456789ab");
        EXPECT_LE(temporary.size(), 255u);
        EXPECT_GE(temporary.size(), 253u); // at most two bytes of a character given up
        EXPECT_TRUE(temporary.starts_with(".aaa") && temporary.ends_with(".tmp-0123456789ab"));
        // kept is what lies between the leading dot and the 17-byte suffix.
        const std::string kept = temporary.substr(1, temporary.size() - 1 - 17);
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
        // This is the first byte dropped. A UTF-8 continuation byte has the form 10xxxxxx, so any
        // other value means the cut fell between characters.
        EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80) << "cut inside a character";
    }
}

TEST_F(DurableFileTest, AFailureNamesTheFileAndItsFolder)
{
    try {
        DurableFile::read(folder / "missing.json", 10);
        FAIL();
    } catch (const DurableFile::Error& error) {
        // The expected message gives the file name and its folder in curly quotes, then the
        // system's error text and a full stop.
        EXPECT_EQ(std::string(error.what()), "Could not read \u201Cmissing.json\u201D in \u201C" + folder.string()
                                                 + "\u201D: No such file or directory.");
    }
}
