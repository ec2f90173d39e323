// The sync controller in the application shell: there exactly when the store
// opened, and its loop running for as long as the library window lives.
#include "LibraryWindow.h"
#include "Paths.h"
#include "QuilloryApp.h"
#include "ScriptCloudSync.h"
#include "ScriptSyncMonitor.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString dataFolder()
{
    return QString::fromStdString((Paths::applicationSupport() / "Quillory").string());
}

class AppSyncTest : public ::testing::Test {
protected:
    void SetUp() override { QDir(dataFolder()).removeRecursively(); }
    void TearDown() override { QDir(dataFolder()).removeRecursively(); }
};

} // namespace

TEST_F(AppSyncTest, TheControllerExistsExactlyWhenTheStoreOpened)
{
    {
        QuilloryApp app;
        ASSERT_TRUE(app.storage());
        ASSERT_NE(app.sync(), nullptr);
        // The test program is no provisioned application folder.
        EXPECT_FALSE(app.sync()->hasCloud());
        EXPECT_EQ(app.sync()->status(),
                  QStringLiteral("Cloud sync is not provisioned in this build. Your library stays on this computer."));
        EXPECT_FALSE(QDir(dataFolder() + QStringLiteral("/ScriptSync")).exists());
    }
    QDir().mkpath(dataFolder());
    QFile damaged(dataFolder() + QStringLiteral("/library.store"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a store");
    damaged.close();
    QuilloryApp failed;
    ASSERT_TRUE(failed.storageError());
    EXPECT_EQ(failed.sync(), nullptr);
}

TEST_F(AppSyncTest, TheLibraryWindowRunsTheLoopForAsLongAsItLives)
{
    QuilloryApp app;
    app.showLibrary();
    QPointer<LibraryWindow> window = app.libraryWindow();
    ASSERT_TRUE(window);
    QPointer<ScriptSyncMonitor> monitor = window->findChild<ScriptSyncMonitor*>();
    ASSERT_TRUE(monitor);
    window->close();
    QTRY_VERIFY(!window);
    EXPECT_FALSE(monitor);

    // Shown again, the window runs a loop of its own.
    app.showLibrary();
    ASSERT_TRUE(app.libraryWindow());
    EXPECT_NE(app.libraryWindow()->findChild<ScriptSyncMonitor*>(), nullptr);
}
