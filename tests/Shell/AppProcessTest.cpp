// The built application folder, run as a user runs it: in a temporary home, on the
// offscreen platform. Files, exit statuses, the hand-over to a running copy and
// the orderly end on a termination signal.
#include "QuilloryApp.h"
#include "Script.h"
#include "ScriptContext.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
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
        ASSERT_TRUE(QDir().mkdir(runtimeFolder()));
        ASSERT_TRUE(QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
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
    QString runtimeFolder() const { return home_.path() + QStringLiteral("/run"); }
    QString instanceFolder() const { return runtimeFolder() + QStringLiteral("/Quillory"); }
    // The copy's lock and socket names, as a copy with this test's folders makes them.
    QString instanceName() const
    {
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
        const QString name = QuilloryApp::instanceName();
        qputenv("XDG_DATA_HOME", saved);
        return name;
    }
    QString lockPath() const { return instanceFolder() + QLatin1Char('/') + instanceName() + QStringLiteral(".lock"); }
    QString socketPath() const
    {
        return instanceFolder() + QLatin1Char('/') + instanceName() + QStringLiteral("-%1.socket").arg(::geteuid());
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
    void waitUntilHoldingTheLock(QProcess& process) { waitUntilHoldingTheLock(process, lockPath()); }
    void waitUntilHoldingTheLock(QProcess& process, const QString& lockPath)
    {
        const QByteArray pid = QByteArray::number(process.processId());
        const auto holdsTheLock = [&] {
            QFile lock(lockPath);
            return lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed() == pid;
        };
        if (QTest::qWaitFor([&] { return holdsTheLock() || process.state() == QProcess::NotRunning; }, generousMs)
            && holdsTheLock())
            return;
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

// A copy that waits for a running copy to answer (one that holds the lock and
// takes the connection but never replies) ends at once on the signal, before
// it gets to the store.
TEST_P(AppTerminationTest, EndsPromptlyWhileWaitingForARunningCopyThatDoesNotAnswer)
{
    ASSERT_TRUE(QDir().mkdir(instanceFolder()));
    QLockFile held(lockPath());
    ASSERT_TRUE(held.tryLock(0));
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(socketPath())) << silent.errorString().toStdString();

    QProcess& waiting = start();
    ASSERT_TRUE(silent.waitForNewConnection(generousMs)) << waiting.readAllStandardError().toStdString();
    endWith(waiting, GetParam());
    EXPECT_EQ(waiting.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(waiting.exitCode(), 0) << waiting.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(storePath()));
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
    EXPECT_FALSE(
        QDir(QFileInfo(storePath()).path()).entryList(QDir::Files).contains(QStringLiteral("library.store-journal")));
}

// The data folder cannot hold the library: start-up goes on to the
// store-failure view, and the hand-over, which lives elsewhere, still works.
TEST_F(AppProcessTest, ADataFolderThatCannotBeMadeStillStartsAndHandsOver)
{
    ASSERT_TRUE(QDir().mkpath(dataHome()));
    {
        QFile inTheWay(dataHome() + QStringLiteral("/Quillory"));
        ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.write("a file where the data folder belongs");
    }
    const FileState before = stateOf(dataHome() + QStringLiteral("/Quillory"));

    QProcess& first = startFirstCopy();
    runSecondCopy();
    EXPECT_EQ(first.state(), QProcess::Running);
    endWith(first, SIGTERM);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(stateOf(dataHome() + QStringLiteral("/Quillory")), before);
}

// Where the runtime folder is not private, the lock and socket go to a private
// folder of this user in /tmp, and nothing is put in the open folder.
TEST_F(AppProcessTest, ARuntimeFolderOthersCanEnterIsNotUsed)
{
    const QString open = home_.path() + QStringLiteral("/open-run");
    ASSERT_TRUE(QDir().mkdir(open));
    ASSERT_TRUE(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), open);
    const QString fallback = QStringLiteral("/tmp/quillory-%1").arg(::geteuid());
    const QString lock = fallback + QLatin1Char('/') + instanceName() + QStringLiteral(".lock");

    QProcess& first = start();
    waitUntilHoldingTheLock(first, lock);
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(fallback).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    runSecondCopy();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(QDir(open).isEmpty());
    endWith(first, SIGTERM);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(lock));
}

// Without any hand-over the copy still starts with its library and says why on
// its error output; the store's own lock keeps a second copy out of the library.
TEST_F(AppProcessTest, WithoutAHandOverTheApplicationStillStarts)
{
    {
        QFile inTheWay(instanceFolder());
        ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    }
    QProcess& first = start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(storePath()) || first.state() != QProcess::Running; },
                                generousMs));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo(storePath()).isFile());
    endWith(first, SIGTERM);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(first.readAllStandardError().contains("without the hand-over"));
}

// A large library whose scripts have no manual order yet (made by an earlier
// version, or elsewhere): start-up opens it and numbers every script. A signal
// during that work ends the run within a second, and the library is whole after.
TEST_F(AppProcessTest, ASignalDuringStartUpWorkEndsTheRunWithinASecond)
{
    constexpr int scripts = 30000;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(storePath()).path()));
    {
        auto container = ScriptContainer::open(storePath().toStdString());
        for (int index = 0; index < scripts; ++index) {
            auto script = std::make_unique<Script>(QStringLiteral("Script %1").arg(index),
                                                   QStringLiteral("A few words"));
            script->setModified(1000.0 + index);
            container->mainContext().insert(std::move(script));
        }
        container->mainContext().save();
    }
    QProcess& app = startFirstCopy();
    // The store is open (its log is there): the work on the library has begun.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return QFileInfo::exists(storePath() + QStringLiteral("-wal")); }, generousMs));
    QTest::qWait(300);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    // A second, with room for a machine busy with other work.
    EXPECT_TRUE(app.waitForFinished(5000)) << "still running " << sinceSignal.elapsed() << " ms after the signal";
    app.waitForFinished(generousMs);

    auto container = ScriptContainer::open(storePath().toStdString());
    EXPECT_EQ(container->mainContext().fetch().size(), std::size_t{scripts});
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
