// The one-copy-per-user lock and its hand-over socket, in one process. The
// hand-over between two processes is covered by the whole-application tests.
#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace std::chrono_literals;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void age(const QString& path, std::chrono::seconds by)
{
    const time_t then = ::time(nullptr) - static_cast<time_t>(by.count());
    const utimbuf times{then, then};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    QString folder() const { return dir_.path() + QStringLiteral("/Quillory/Instance"); }
    QTemporaryDir dir_;
};

TEST_F(SingleInstanceTest, PrimaryHoldsAPrivateLockAndSocketUntilReleased)
{
    SingleInstance instance(folder(), QStringLiteral("quillory"));
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::Primary) << instance.errorString().toStdString();
    EXPECT_TRUE(instance.isPrimary());
    EXPECT_TRUE(instance.isListening());
    EXPECT_EQ(modeOf(folder()) & 07777, 0700u);
    EXPECT_TRUE(QFileInfo::exists(instance.lockFilePath()));
    EXPECT_TRUE(S_ISSOCK(modeOf(instance.socketPath())));
    EXPECT_TRUE(instance.socketPath().contains(QString::number(::geteuid())));

    instance.release();
    EXPECT_FALSE(instance.isPrimary());
    EXPECT_FALSE(QFileInfo::exists(instance.lockFilePath()));
    EXPECT_FALSE(QFileInfo::exists(instance.socketPath()));
    // Released, the lock can be taken again.
    SingleInstance next(folder(), QStringLiteral("quillory"));
    EXPECT_EQ(next.claim(), SingleInstance::Claim::Primary);
}

TEST_F(SingleInstanceTest, AnOpenFolderIsMadePrivateAndALinkInItsPlaceIsRefused)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    {
        SingleInstance instance(folder(), QStringLiteral("quillory"));
        ASSERT_EQ(instance.claim(), SingleInstance::Claim::Primary);
        EXPECT_EQ(modeOf(folder()) & 07777, 0700u);
    }

    const QString elsewhere = dir_.path() + QStringLiteral("/elsewhere");
    const QString linked = dir_.path() + QStringLiteral("/linked");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    SingleInstance instance(linked, QStringLiteral("quillory"));
    EXPECT_EQ(instance.claim(100ms), SingleInstance::Claim::Failed);
    EXPECT_FALSE(instance.errorString().isEmpty());
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(SingleInstanceTest, ASocketFileLeftBehindIsReplaced)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    SingleInstance instance(folder(), QStringLiteral("quillory"));
    writeFile(instance.socketPath(), "left by a copy that crashed");
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::Primary);
    EXPECT_TRUE(instance.isListening());
    EXPECT_TRUE(S_ISSOCK(modeOf(instance.socketPath())));
}

// A lock file that is present when a copy starts: whether it still keeps the new
// copy out depends on whether anyone holds it, not on what it says.
struct LeftLock {
    const char* name;
    QByteArray contents;
    std::chrono::seconds age;
    bool heldByAnotherOpenFile;
    SingleInstance::Claim expected;
};

void PrintTo(const LeftLock& c, std::ostream* os) { *os << c.name; }

class LeftLockTest : public SingleInstanceTest, public ::testing::WithParamInterface<LeftLock> {};

TEST_P(LeftLockTest, IsTakenOverOnlyWhenAbandoned)
{
    const LeftLock& left = GetParam();
    ASSERT_TRUE(QDir().mkpath(folder()));
    SingleInstance instance(folder(), QStringLiteral("quillory"));
    writeFile(instance.lockFilePath(), left.contents);
    age(instance.lockFilePath(), left.age);

    int holder = -1;
    if (left.heldByAnotherOpenFile) {
        holder = ::open(QFile::encodeName(instance.lockFilePath()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }

    const SingleInstance::Claim claim = instance.claim(300ms);
    EXPECT_EQ(claim, left.expected) << instance.errorString().toStdString();
    if (claim == SingleInstance::Claim::Failed) {
        EXPECT_FALSE(instance.errorString().isEmpty());
        QFile kept(instance.lockFilePath());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), left.contents);
    }
    if (holder >= 0)
        ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(
    SingleInstance, LeftLockTest,
    ::testing::Values(
        // The owner died before it wrote anything.
        LeftLock{"EmptyAndAbandoned", QByteArray(), 60s, false, SingleInstance::Claim::Primary},
        LeftLock{"UnreadableAndAbandoned", QByteArray("\x01\x02 not a lock"), 3600s, false,
                 SingleInstance::Claim::Primary},
        // A process that is gone (pid 0x7ffffffe never exists).
        LeftLock{"NamesAProcessThatIsGone", QByteArray("2147483646\nQuillory\n\n"), 0s, false,
                 SingleInstance::Claim::Primary},
        // Held: a running copy that does not answer is never pushed aside.
        LeftLock{"EmptyButHeld", QByteArray(), 60s, true, SingleInstance::Claim::Failed},
        // Fresh and empty: possibly a copy that is writing it at this moment.
        LeftLock{"EmptyAndJustCreated", QByteArray(), 0s, false, SingleInstance::Claim::Failed}),
    [](const ::testing::TestParamInfo<LeftLock>& param) { return std::string(param.param.name); });

} // namespace
