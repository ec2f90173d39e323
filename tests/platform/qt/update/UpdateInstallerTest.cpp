// Installing a staged update: the application folder is swapped for the new
// one by two renames, the old one is undone back into place when the second
// rename fails, and the new program starts on its own when asked.
#include "UpdateInstaller.h"

#include "HostBundle.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace UpdateTest;

class UpdateInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        BundleInfo current;
        bundle_ = writeBundle(root_.path(), current);
        staging_ = root_.filePath(QStringLiteral(".Quillory.app.update-test"));
        BundleInfo next;
        next.version = QStringLiteral("2.0");
        next.build = QStringLiteral("2");
        staged_ = writeBundle(staging_, next);
    }
    void TearDown() override { UpdateInstaller::unschedule(); }

    UpdateInstallPlan plan(bool relaunch) const
    {
        return {bundle_, staged_, staging_, QStringLiteral("Contents/MacOS/Quillory"), relaunch};
    }
    QStringList rootEntries() const
    {
        return QDir(root_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir root_;
    QString bundle_;
    QString staging_;
    QString staged_;
};

TEST_F(UpdateInstallerTest, SwapsTheFoldersAndLeavesNothingBehind)
{
    EXPECT_EQ(UpdateInstaller::install(plan(false)), QString());
    EXPECT_EQ(HostBundle::at(bundle_).version, QStringLiteral("2.0"));
    EXPECT_EQ(rootEntries(), QStringList{QStringLiteral("Quillory.app")});
}

TEST_F(UpdateInstallerTest, PutsTheOldFolderBackWhenTheNewOneCannotMoveIn)
{
    QDir(staged_).removeRecursively();
    const QString failure = UpdateInstaller::install(plan(true));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("The update could not be installed: "))) << failure.toStdString();
    EXPECT_EQ(HostBundle::at(bundle_).version, QStringLiteral("1.0"));
    EXPECT_EQ(rootEntries(), QStringList{QStringLiteral("Quillory.app")});
    // Nothing was started.
    QTest::qWait(200);
    EXPECT_FALSE(QFileInfo::exists(root_.filePath(QStringLiteral("launched-1.0"))));
}

TEST_F(UpdateInstallerTest, AScheduledInstallRunsOnceAndStartsTheNewVersion)
{
    EXPECT_EQ(UpdateInstaller::installScheduled(), QString());
    UpdateInstaller::schedule(plan(true));
    ASSERT_TRUE(UpdateInstaller::scheduled().has_value());
    EXPECT_EQ(UpdateInstaller::installScheduled(), QString());
    EXPECT_FALSE(UpdateInstaller::scheduled().has_value());
    EXPECT_EQ(HostBundle::at(bundle_).version, QStringLiteral("2.0"));
    // The new program runs detached and leaves its mark beside the folder.
    const QString mark = root_.filePath(QStringLiteral("launched-2.0"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(mark) == "started"; }, 30000));
    EXPECT_EQ(UpdateInstaller::installScheduled(), QString());
}

TEST(UpdateInstallerLaunchTest, AProgramThatCannotStartIsReported)
{
    const QString failure = UpdateInstaller::launchDetached(
        QStringLiteral("/nonexistent/Quillory.app/Contents/MacOS/Quillory"));
    EXPECT_TRUE(failure.contains(QStringLiteral("could not be started"))) << failure.toStdString();
}

} // namespace
