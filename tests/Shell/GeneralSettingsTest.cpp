// Software updates in the shell: a build without a signing key (this one)
// starts normally, reports updates as unavailable to agents, and shows the
// disabled "Software updates" section as the Settings window's "General" tab.
#include "AppUpdater.h"
#include "MenuCommands.h"
#include "PropertyList.h"
#include "QuilloryAgentControl.h"
#include "QuilloryApp.h"
#include "SettingsWindow.h"
#include "UpdateSettingsView.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <variant>

namespace {

TEST(GeneralSettingsTest, WithoutASigningKeyUpdatesAreUnavailableAndTheSectionSaysWhy)
{
    auto app = std::make_unique<QuilloryApp>();
    AppUpdater& updater = app->updater();
    // The status is compared as exact serialized text, so any change to key order, spacing, flag
    // values or message wording fails this check.
    EXPECT_EQ(updater.agentStatus().dump(),
              R"({"can-cancel":false,"can-check":false,"can-install":false,)"
              R"("message":"Update signing is not configured for this build.","phase":"unavailable"})");
    // With no signing key there is no underlying updater object at all, not merely a disabled one.
    EXPECT_EQ(updater.updater(), nullptr);
    // The spy is attached before the request, so any canCheckForUpdatesChanged emitted by
    // requestUpdateCheck would be counted; a count of zero shows the request changes nothing.
    QSignalSpy canCheck(&updater, &AppUpdater::canCheckForUpdatesChanged);
    updater.requestUpdateCheck();
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_EQ(canCheck.size(), 0);
    EXPECT_FALSE(app->commands().checkForUpdatesAction()->isEnabled());

    app->openSettings();
    SettingsWindow* settings = app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    // The General tab is looked up by its label rather than a fixed index, so reordering tabs does
    // not break the test; indexOf gives -1 when the label is absent.
    const int general = settings->tabLabels().indexOf(QStringLiteral("General"));
    ASSERT_GE(general, 0);
    auto* pane = qobject_cast<UpdateSettingsView*>(settings->tabs()->widget(general));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->property("symbol").toString(), QStringLiteral("gearshape"));
    settings->tabs()->setCurrentIndex(general);
    auto* section = pane->findChild<QWidget*>(QStringLiteral("software-updates"));
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->isEnabled());
    EXPECT_FALSE(pane->findChild<QPushButton*>(QStringLiteral("settings-check-updates"))->isEnabled());
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("update-startup-error"))->text(),
              QStringLiteral("Update signing is not configured for this build."));

    // Destroying the app and then waiting zero milliseconds lets QTest process pending events,
    // including deferred deletions, before the next test builds its own app.
    app.reset();
    QTest::qWait(0);
}

// "Check for Updates…" follows what the service reports and asks it to check.
TEST(GeneralSettingsTest, TheMenuItemFollowsTheUpdateService)
{
    auto app = std::make_unique<QuilloryApp>();
    QAction* check = app->commands().checkForUpdatesAction();
    // The signal is emitted by hand, without any real update service, so the action's enabling is
    // shown to follow the signal alone.
    emit app->updater().canCheckForUpdatesChanged(true);
    EXPECT_TRUE(check->isEnabled());
    emit app->updater().canCheckForUpdatesChanged(false);
    EXPECT_FALSE(check->isEnabled());
    app.reset();
    QTest::qWait(0);
}

// A developer build carries both update entries, empty.
TEST(GeneralSettingsTest, TheApplicationFolderHasEmptyUpdateEntries)
{
    // Info.plist is found one folder above the directory of the built application path given by
    // QUILLORY_APP_PATH.
    const QString plist = QFileInfo(QStringLiteral(QUILLORY_APP_PATH)).dir().filePath(QStringLiteral("../Info.plist"));
    const auto read = PropertyList::read(plist.toStdString());
    // read returns a variant; holding PropertyList::Value means the file parsed, otherwise the
    // other alternative carries the failure.
    ASSERT_TRUE(std::holds_alternative<PropertyList::Value>(read));
    const auto& root = std::get<PropertyList::Value>(read);
    EXPECT_EQ(PropertyList::string(root, "UpdatePublicEDKey"), std::string());
    EXPECT_EQ(PropertyList::string(root, "UpdateFeedURL"), std::string());
}

// With the agent control, "AI connections" heads the General tab, above
// "Software updates", and its switch is the control's access setting.
TEST(GeneralSettingsTest, TheAIConnectionsSectionStandsFirstAndShowsTheAccessSwitch)
{
    auto app = std::make_unique<QuilloryApp>();
    QuilloryAgentControl* control = app->agentControl();
    ASSERT_NE(control, nullptr);
    app->openSettings();
    SettingsWindow* settings = app->settingsWindow();
    const int general = settings->tabLabels().indexOf(QStringLiteral("General"));
    settings->tabs()->setCurrentIndex(general);
    QWidget* pane = settings->tabs()->widget(general);
    auto* section = pane->findChild<QWidget*>(QStringLiteral("ai-connections"));
    auto* updates = pane->findChild<QWidget*>(QStringLiteral("software-updates"));
    ASSERT_NE(section, nullptr);
    ASSERT_NE(updates, nullptr);
    // Widget positions are compared only after the window is exposed, so the layout has given the
    // sections their geometry; mapTo gives each section's top edge in the pane's coordinates.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_LT(section->mapTo(pane, QPoint()).y(), updates->mapTo(pane, QPoint()).y());
    auto* access = pane->findChild<QCheckBox*>(QStringLiteral("agent-access"));
    ASSERT_NE(access, nullptr);
    // The checkbox is compared with whatever the control reports rather than a fixed value, so the
    // test holds for either stored access setting.
    EXPECT_EQ(access->isChecked(), control->enabled());
    EXPECT_EQ(pane->findChild<QComboBox*>(QStringLiteral("agent-choice"))->currentText(),
              QStringLiteral("Codex / ChatGPT desktop"));

    app.reset();
    QTest::qWait(0);
}

} // namespace
