// The built application folder, run as a user runs it: in a temporary home, on the
// offscreen platform. Files, exit statuses, the hand-over to a running copy and
// the orderly end on a termination signal.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString application = QStringLiteral(QUILLORY_APP_PATH);
constexpr int generousMs = 60000;

// What a file holds and when it last changed, to tell "untouched" apart.
struct FileState {
    bool exists = false;
    QByteArray sha256;
    qint64 modifiedNs = 0;
    friend bool operator==(const FileState&, const FileState&) = default;
};

FileState stateOf(const QString& path)
{
    FileState state;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return state;
    state.exists = true;
    state.sha256 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0)
        state.modifiedNs = static_cast<qint64>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return state;
}

class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), home_.path());
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/.config"));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void TearDown() override
    {
        for (auto& process : running_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(generousMs);
            }
        }
    }

    QString dataHome() const { return home_.path() + QStringLiteral("/.local/share"); }
    QString storePath() const { return dataHome() + QStringLiteral("/Quillory/library.store"); }
    QString lockPath() const { return dataHome() + QStringLiteral("/Quillory/Instance/quillory.lock"); }
    QString socketPath() const
    {
        return dataHome() + QStringLiteral("/Quillory/Instance/quillory-%1.socket").arg(::geteuid());
    }

    QProcess& start()
    {
        auto& process = running_.emplace_back(std::make_unique<QProcess>());
        process->setProcessEnvironment(environment_);
        process->setProgram(application);
        process->start();
        EXPECT_TRUE(process->waitForStarted(generousMs)) << process->errorString().toStdString();
        return *process;
    }

    // Waits until `process` holds the lock: the lock file names it.
    void waitUntilHoldingTheLock(QProcess& process)
    {
        const QByteArray pid = QByteArray::number(process.processId());
        for (int waited = 0; waited < generousMs; waited += 20) {
            QFile lock(lockPath());
            if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed() == pid)
                return;
            if (process.state() == QProcess::NotRunning)
                break;
            ::usleep(20000);
        }
        FAIL() << "the copy did not take the lock: " << process.readAllStandardError().toStdString();
    }

    // Starts the first copy and waits until it holds the lock.
    QProcess& startFirstCopy()
    {
        QProcess& first = start();
        waitUntilHoldingTheLock(first);
        return first;
    }

    // Runs a later copy to its end. It returns only once the running copy has
    // answered from its event loop, which also tells that start-up is over.
    QProcess& runSecondCopy()
    {
        QProcess& second = start();
        EXPECT_TRUE(second.waitForFinished(generousMs));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        return second;
    }

    void endWith(QProcess& process, int signalNumber)
    {
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signalNumber), 0);
        ASSERT_TRUE(process.waitForFinished(generousMs));
    }

    QTemporaryDir home_;
    QProcessEnvironment environment_;
    std::vector<std::unique_ptr<QProcess>> running_;
};

TEST_F(AppProcessTest, TheApplicationFolderHasTheBundleLayout)
{
    const QFileInfo executable(application);
    ASSERT_TRUE(executable.isExecutable());
    EXPECT_TRUE(application.endsWith(QStringLiteral("/Quillory.app/Contents/MacOS/Quillory")));
    const QDir contents(executable.dir().filePath(QStringLiteral("..")));
    EXPECT_TRUE(QFileInfo(contents.filePath(QStringLiteral("Helpers"))).isDir());
    EXPECT_TRUE(QFileInfo(contents.filePath(QStringLiteral("Resources"))).isDir());

    QFile plist(contents.filePath(QStringLiteral("Info.plist")));
    ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
    std::map<QString, QString> entries;
    QXmlStreamReader xml(&plist);
    QString key;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("key"))
            key = xml.readElementText();
        else if (xml.name() == QLatin1String("string") && !key.isEmpty())
            entries[std::exchange(key, QString())] = xml.readElementText();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(entries[QStringLiteral("CFBundleIdentifier")], QStringLiteral("dev.corvane.quillory"));
    EXPECT_EQ(entries[QStringLiteral("CFBundleName")], QStringLiteral("Quillory"));
    EXPECT_EQ(entries[QStringLiteral("CFBundleDisplayName")], QStringLiteral("Quillory"));
    EXPECT_EQ(entries[QStringLiteral("CFBundleExecutable")], executable.fileName());
    EXPECT_EQ(entries[QStringLiteral("CFBundleShortVersionString")], QStringLiteral(QUILLORY_PROJECT_VERSION));
    EXPECT_EQ(entries[QStringLiteral("CFBundleVersion")], QStringLiteral(QUILLORY_BUNDLE_VERSION));
}

// Each termination signal ends the run the way Quit does.
class AppTerminationTest : public AppProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(AppTerminationTest, StartsWithItsStoreHandsOverAndEndsCleanly)
{
    ASSERT_FALSE(QFileInfo::exists(storePath()));
    QProcess& first = startFirstCopy();
    runSecondCopy();
    EXPECT_TRUE(QFileInfo(storePath()).isFile());
    EXPECT_TRUE(QFileInfo::exists(lockPath()));

    // A later copy leaves the store alone and the running copy keeps running.
    const FileState before = stateOf(storePath());
    runSecondCopy();
    EXPECT_EQ(stateOf(storePath()), before);
    EXPECT_EQ(first.state(), QProcess::Running);

    endWith(first, GetParam());
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
    EXPECT_TRUE(QFileInfo(storePath()).isFile());
}

INSTANTIATE_TEST_SUITE_P(App, AppTerminationTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(signal.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST_F(AppProcessTest, AnUnreadableStoreIsLeftByteForByte)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(storePath()).path()));
    {
        QFile garbage(storePath());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray("This is not a library store.\n").repeated(64));
    }
    const FileState before = stateOf(storePath());

    QProcess& first = startFirstCopy();
    runSecondCopy();
    EXPECT_EQ(first.state(), QProcess::Running);
    endWith(first, SIGTERM);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(stateOf(storePath()), before);
    EXPECT_FALSE(QDir(QFileInfo(storePath()).path()).entryList(QDir::Files).contains(QStringLiteral("library.store-journal")));
}

TEST_F(AppProcessTest, ACopyThatCrashedDoesNotKeepTheNextOneOut)
{
    QProcess& crashed = startFirstCopy();
    runSecondCopy();
    endWith(crashed, SIGKILL);
    EXPECT_EQ(crashed.exitStatus(), QProcess::CrashExit);
    // What the crashed copy left behind.
    ASSERT_TRUE(QFileInfo::exists(lockPath()));
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    QProcess& next = startFirstCopy();
    runSecondCopy();
    EXPECT_EQ(next.state(), QProcess::Running);
    endWith(next, SIGTERM);
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
}

} // namespace
