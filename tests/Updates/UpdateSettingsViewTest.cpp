// The "General" pane: without a key and after a start failure, what a click
// writes and how the pane follows changes made elsewhere, the "Last checked"
// row and the place of the agent section.
#include "UpdateSettingsView.h"

#include "AccessibleClient.h"
#include "DateTimeText.h"
#include "UpdateInstaller.h"
#include "UpdateSettingsKeys.h"
#include "UpdatesTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using UpdatesTest::Environment;

template <typename T>
T* named(QWidget& pane, const char* name)
{
    return pane.findChild<T*>(QString::fromLatin1(name));
}

struct Pane {
    explicit Pane(AppUpdater& updater, QWidget* agentSection = nullptr)
        : view(updater, agentSection)
    {
        view.show();
    }
    UpdateSettingsView view;
    QWidget* section() { return named<QWidget>(view, "software-updates"); }
    QCheckBox* checks() { return named<QCheckBox>(view, "automatic-update-checks"); }
    QCheckBox* downloads() { return named<QCheckBox>(view, "automatic-update-downloads"); }
    QPushButton* check() { return named<QPushButton>(view, "settings-check-updates"); }
    QLabel* lastChecked() { return named<QLabel>(view, "last-update-check"); }
    QLabel* error() { return named<QLabel>(view, "update-startup-error"); }
};

TEST(UpdateSettingsViewTest, WithoutAKeyTheSectionIsDisabledWithTheReason)
{
    Environment environment;
    environment.keyEntry.reset();
    environment.defaults().setBool(UpdateSettingsKeys::automaticChecks, true);
    const auto service = environment.make();
    Pane pane(*service);

    EXPECT_EQ(pane.view.size(), QSize(600, 460));
    ASSERT_NE(pane.section(), nullptr);
    EXPECT_EQ(named<QLabel>(pane.view, "software-updates-heading")->text(), QStringLiteral("Software updates"));
    EXPECT_FALSE(pane.section()->isEnabled());
    EXPECT_FALSE(pane.checks()->isChecked());
    EXPECT_FALSE(pane.downloads()->isChecked());
    EXPECT_FALSE(pane.check()->isEnabled());
    EXPECT_EQ(pane.check()->text(), QStringLiteral("Check for Updates…"));
    EXPECT_FALSE(pane.lastChecked()->isVisible());
    EXPECT_TRUE(pane.error()->isVisible());
    EXPECT_TRUE(pane.section()->isAncestorOf(pane.error()));
    EXPECT_EQ(pane.error()->text(), QStringLiteral("Update signing is not configured for this build."));
    EXPECT_EQ(pane.downloads()->toolTip(),
              QStringLiteral("Enable automatic checks to allow automatic downloads and installation."));
    EXPECT_EQ(named<QLabel>(pane.view, "update-note")->text(),
              QStringLiteral("Scripts stay on this computer. System profiling is disabled."));

    // Clicks reach nothing: the switch stays off.
    QTest::mouseClick(pane.checks(), Qt::LeftButton);
    EXPECT_FALSE(pane.checks()->isChecked());
}

TEST(UpdateSettingsViewTest, AStartFailureDisablesTheSectionButShowsTheRealSettings)
{
    Environment environment;
    environment.info.feedUrl.reset();
    environment.defaults().setBool(UpdateSettingsKeys::automaticChecks, true);
    const auto service = environment.make();
    Pane pane(*service);

    EXPECT_FALSE(pane.section()->isEnabled());
    EXPECT_TRUE(pane.checks()->isChecked());
    EXPECT_EQ(pane.error()->text(), QStringLiteral("Updates are unavailable: This build names no update feed."));
    EXPECT_TRUE(pane.error()->isVisible());
}

TEST(UpdateSettingsViewTest, ClicksWriteTheUpdaterAndChangesElsewhereMoveTheSwitches)
{
    Environment environment;
    const auto service = environment.make();
    Pane pane(*service);
    ASSERT_TRUE(pane.section()->isEnabled());
    EXPECT_FALSE(pane.error()->isVisible());
    EXPECT_FALSE(pane.checks()->isChecked());
    EXPECT_FALSE(pane.downloads()->isEnabled());
    EXPECT_TRUE(pane.check()->isEnabled());

    QTest::mouseClick(pane.checks(), Qt::LeftButton);
    EXPECT_TRUE(service->updater()->automaticallyChecksForUpdates());
    EXPECT_TRUE(pane.checks()->isChecked());
    EXPECT_TRUE(pane.downloads()->isEnabled());
    QTest::mouseClick(pane.downloads(), Qt::LeftButton);
    EXPECT_TRUE(service->updater()->automaticallyDownloadsUpdates());
    EXPECT_TRUE(pane.downloads()->isChecked());

    // An agent turns checks off: both switches follow, with no other refresh.
    service->updater()->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(pane.checks()->isChecked());
    EXPECT_FALSE(pane.downloads()->isChecked());
    EXPECT_FALSE(pane.downloads()->isEnabled());

    // A write the updater does not take (downloads without checks) snaps back.
    pane.downloads()->setChecked(true);
    emit pane.downloads()->clicked(true);
    EXPECT_FALSE(pane.downloads()->isChecked());
}

// A screen reader's or voice control's toggle action writes as a click does,
// and each switch reports what the updater holds.
TEST(UpdateSettingsViewTest, TheToggleActionWritesTheUpdaterAsAClickDoes)
{
    Environment environment;
    const auto service = environment.make();
    Pane pane(*service);
    ASSERT_TRUE(AccessibleClient::toggle(pane.checks()));
    EXPECT_TRUE(service->updater()->automaticallyChecksForUpdates());
    EXPECT_TRUE(AccessibleClient::of(pane.checks())->state().checked);
    ASSERT_TRUE(AccessibleClient::toggle(pane.downloads()));
    EXPECT_TRUE(service->updater()->automaticallyDownloadsUpdates());
    EXPECT_TRUE(AccessibleClient::of(pane.downloads())->state().checked);

    ASSERT_TRUE(AccessibleClient::toggle(pane.checks()));
    EXPECT_FALSE(service->updater()->automaticallyChecksForUpdates());
    EXPECT_FALSE(AccessibleClient::of(pane.checks())->state().checked);
    EXPECT_EQ(AccessibleClient::of(pane.downloads())->state().checked,
              service->updater()->automaticallyDownloadsUpdates());
}

TEST(UpdateSettingsViewTest, TheCheckButtonChecksAndTheLastCheckAppears)
{
    Environment environment;
    const auto service = environment.make();
    Pane pane(*service);
    EXPECT_FALSE(pane.lastChecked()->isVisible());

    QTest::mouseClick(pane.check(), Qt::LeftButton);
    EXPECT_EQ(environment.activations(), 1);
    EXPECT_FALSE(pane.check()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.lastChecked()->isVisible(); }, 30000));
    EXPECT_EQ(pane.lastChecked()->text(), DateTimeText::abbreviated(*service->lastUpdateCheckDate()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return environment.driver()->events.contains(QStringLiteral("not-found")); }, 30000));
    environment.driver()->acknowledgement();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane.check()->isEnabled(); }, 30000));
}

// The user's way to a new version: "Check for Updates…" in the pane, "Install
// Update" in the window of the found release, "Install and Relaunch" in the
// ready window; the application then quits for real and the new version takes
// the folder's place.
TEST(UpdateSettingsViewTest, ThePanesCheckLeadsThroughTheWindowsToInstallAndRelaunch)
{
    Environment environment;
    environment.ownDriver = true;
    environment.offer(QStringLiteral("2.0"), 2);
    auto service = environment.make();
    Pane pane(*service);

    // Presses each window's answer once it is on screen, as the user does.
    QStringList pressed;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            for (const char* name : {"install-update", "install-and-relaunch"}) {
                auto* button = window->findChild<QPushButton*>(QString::fromLatin1(name));
                if (window->isVisible() && button && button->isVisible() && button->isEnabled()
                    && !pressed.contains(QString::fromLatin1(name))) {
                    pressed << QString::fromLatin1(name);
                    QTest::mouseClick(button, Qt::LeftButton);
                    return;
                }
            }
        }
    });
    user.start(20);
    QTimer::singleShot(0, [&] { QTest::mouseClick(pane.check(), Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(30000);
    ASSERT_EQ(QCoreApplication::exec(), 0);
    user.stop();

    EXPECT_EQ(pressed, (QStringList{QStringLiteral("install-update"), QStringLiteral("install-and-relaunch")}));
    EXPECT_EQ(service->agentStatus()["phase"], "installing");
    const auto plan = UpdateInstaller::scheduled();
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(plan->relaunch);
    // What the application's main does once the run is over.
    service.reset();
    EXPECT_EQ(UpdateInstaller::installScheduled(), QString());
    EXPECT_EQ(HostBundle::at(environment.bundle()).version, QStringLiteral("2.0"));
    const QString launched = QFileInfo(environment.bundle()).dir().filePath(QStringLiteral("launched-2.0"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(launched); }, 30000));
}

TEST(UpdateSettingsViewTest, TheAgentSectionStandsAboveSoftwareUpdates)
{
    Environment environment;
    const auto service = environment.make();
    auto* agents = new QWidget;
    agents->setObjectName(QStringLiteral("agent-settings"));
    agents->setMinimumHeight(80);
    Pane pane(*service, agents);
    EXPECT_TRUE(pane.view.isAncestorOf(agents));
    EXPECT_LT(agents->mapTo(&pane.view, QPoint(0, 0)).y(), pane.section()->mapTo(&pane.view, QPoint(0, 0)).y());

    Pane without(*service);
    EXPECT_EQ(without.view.findChild<QWidget*>(QStringLiteral("agent-settings")), nullptr);
}

} // namespace
