// The "AI connections" section: found by its object names, its buttons follow
// the access switch and the connection error, every action's outcome lands in
// one feedback line, and the switch is bound to the agent control.
#include "AccessibleClient.h"
#include "AgentHandoff.h"
#include "AgentHandoffSection.h"
#include "AgentTestFixture.h"
#include "MakerPalette.h"
#include "Pasteboard.h"
#include "QuilloryAgentSettingsView.h"
#include "Workspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

template <typename T>
T* named(QWidget& root, const char* name)
{
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A section over a throw-away application folder whose qly-mcp may be missing.
class AgentHandoffSectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        const fs::path base = root.path().toStdString();
        executable = base / "Quillory.app" / "Contents" / "Helpers" / "qly";
        fs::create_directories(executable.parent_path());
        section = std::make_unique<AgentHandoffSection>(AgentHandoffSection::Setup{
            QStringLiteral("Quillory"), executable, base / "Conversations", &pasteboard, &workspace});
        section->setAccessEnabled(true);
        section->show();
    }

    void installServer()
    {
        const fs::path server = AgentHandoff::serverExecutable(executable);
        std::ofstream(server) << "#!/bin/sh\n";
        fs::permissions(server, fs::perms(0755));
    }

    QLabel* feedbackLine() { return named<QLabel>(*section, "agent-handoff-status"); }
    void click(const char* name) { QTest::mouseClick(named<QPushButton>(*section, name), Qt::LeftButton); }

    QTemporaryDir root;
    fs::path executable;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    std::unique_ptr<AgentHandoffSection> section;
};

TEST_F(AgentHandoffSectionTest, AFreshSectionOffersCodexFirstAndShowsNoFeedback)
{
    auto* picker = named<QComboBox>(*section, "agent-choice");
    ASSERT_NE(picker, nullptr);
    QStringList items;
    for (int i = 0; i < picker->count(); ++i)
        items << picker->itemText(i);
    EXPECT_EQ(items, (QStringList{"Codex / ChatGPT desktop", "Claude Desktop", "Cursor", "Capy", "Other MCP client"}));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Codex / ChatGPT desktop"));
    EXPECT_EQ(named<QPushButton>(*section, "open-agent")->text(), QStringLiteral("Connect"));
    EXPECT_EQ(named<QCheckBox>(*section, "agent-access")->text(), QStringLiteral("Allow MCP control"));
    EXPECT_FALSE(feedbackLine()->isVisible());
    EXPECT_FALSE(named<QLabel>(*section, "agent-connection-error")->isVisible());

    // "Manual setup" opens to show the server's own path.
    auto* command = named<QLabel>(*section, "mcp-command");
    EXPECT_FALSE(command->isVisible());
    QTest::mouseClick(named<QToolButton>(*section, "manual-setup"), Qt::LeftButton);
    EXPECT_TRUE(command->isVisible());
    EXPECT_EQ(command->text().toStdString(), AgentHandoff::serverExecutable(executable).string());
    EXPECT_TRUE(command->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(named<QPushButton>(*section, "mcp-copy-config")->isVisible());
}

TEST_F(AgentHandoffSectionTest, TheActionsNeedAccessOnAndNoConnectionError)
{
    struct Case {
        bool enabled;
        std::optional<QString> error;
        bool actions;
    };
    for (const Case& c : {Case{true, std::nullopt, true}, Case{false, std::nullopt, false},
                          Case{true, QStringLiteral("Agent control is unavailable: no space."), false},
                          Case{false, QStringLiteral("Agent control is unavailable: no space."), false}}) {
        section->setAccessEnabled(c.enabled);
        section->setConnectionError(c.error);
        for (const char* action : {"open-agent", "mcp-copy-config", "mcp-copy-prompt"})
            EXPECT_EQ(named<QPushButton>(*section, action)->isEnabled(), c.actions) << action;
        EXPECT_TRUE(named<QComboBox>(*section, "agent-choice")->isEnabled());
        EXPECT_TRUE(named<QCheckBox>(*section, "agent-access")->isEnabled());
        EXPECT_TRUE(named<QToolButton>(*section, "manual-setup")->isEnabled());
        EXPECT_EQ(named<QCheckBox>(*section, "agent-access")->isChecked(), c.enabled);
        auto* error = named<QLabel>(*section, "agent-connection-error");
        EXPECT_EQ(error->isVisible(), c.error.has_value());
        EXPECT_EQ(error->text(), c.error.value_or(QString()));
    }
}

TEST_F(AgentHandoffSectionTest, TheConnectionErrorIsTheSystemRedOfEachAppearance)
{
    section->setConnectionError(QStringLiteral("Agent control is unavailable: no space."));
    const struct {
        const char* appearance;
        QRgb red;
    } cases[] = {{"Light", 0xC0271D}, {"Dark", 0xFF6961}};
    for (const auto& c : cases) {
        Appearance::apply(section.get(), QString::fromLatin1(c.appearance));
        EXPECT_EQ(named<QLabel>(*section, "agent-connection-error")->palette().color(QPalette::WindowText),
                  QColor::fromRgb(c.red))
            << c.appearance;
    }
}

TEST_F(AgentHandoffSectionTest, CopiesGoToTheClipboardAndTheFeedbackOutlivesAPickerChange)
{
    QTest::mouseClick(named<QToolButton>(*section, "manual-setup"), Qt::LeftButton);
    // No server needed: the configuration still names its path.
    click("mcp-copy-config");
    EXPECT_EQ(pasteboard.text, AgentHandoff::configuration(executable));
    EXPECT_TRUE(feedbackLine()->isVisible());
    EXPECT_EQ(feedbackLine()->text(), QStringLiteral("MCP configuration copied. Complete setup in your client."));

    click("mcp-copy-prompt");
    EXPECT_EQ(pasteboard.text.toStdString(),
              "Use the connected Quillory MCP server. Discover its tools and read app_status first.\n"
              "Explain what I can do, then ask what I would like to change. Keep this first request read-only.\n"
              "If it is not connected, ask me to open Quillory Settings > General and use Connect via MCP.\n"
              "Do not run shell commands or read the app's private storage to discover its capabilities.");
    EXPECT_EQ(feedbackLine()->text(), QStringLiteral("MCP starter prompt copied."));

    named<QComboBox>(*section, "agent-choice")->setCurrentIndex(2);
    EXPECT_EQ(section->agent(), LocalAgent::cursor);
    EXPECT_EQ(feedbackLine()->text(), QStringLiteral("MCP starter prompt copied."));

    pasteboard.refuses = true;
    click("mcp-copy-config");
    EXPECT_EQ(feedbackLine()->text(), AgentHandoff::copyFailedMessage);
}

TEST_F(AgentHandoffSectionTest, ConnectFailuresAndSuccessesShareTheFeedbackLineWithoutAnAlert)
{
    named<QComboBox>(*section, "agent-choice")->setCurrentIndex(1);
    click("open-agent");
    EXPECT_EQ(feedbackLine()->text(), AgentHandoff::serverMissingMessage);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    installServer();
    click("open-agent");
    EXPECT_TRUE(feedbackLine()->text().startsWith(QStringLiteral("Opened the Claude MCP extension.")));
    ASSERT_EQ(workspace.opened.size(), 1u);
    EXPECT_EQ(QUrl(workspace.opened.front()).fileName(), QStringLiteral("qly.mcpb"));

    named<QComboBox>(*section, "agent-choice")->setCurrentIndex(4);
    click("open-agent");
    EXPECT_TRUE(
        feedbackLine()->text().startsWith(QStringLiteral("MCP configuration copied. Add a local STDIO server")));
}

using AgentSettingsViewTest = AgentControlFixture;

TEST_F(AgentSettingsViewTest, TheSwitchStoresAccessOnTheControlAndFollowsIt)
{
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    QuilloryAgentSettingsView view(*control, &pasteboard, &workspace);
    view.show();
    auto* access = named<QCheckBox>(view, "agent-access");
    auto* connect = named<QPushButton>(view, "open-agent");
    ASSERT_TRUE(control->enabled());
    EXPECT_TRUE(access->isChecked());
    EXPECT_TRUE(connect->isEnabled());

    QTest::mouseClick(access, Qt::LeftButton);
    EXPECT_FALSE(control->enabled());
    EXPECT_EQ(defaults->boolValue(QuilloryAgentControl::accessKey), false);
    EXPECT_FALSE(access->isChecked());
    EXPECT_FALSE(connect->isEnabled());

    // A change made elsewhere (an agent, another window) shows at once.
    control->setEnabled(true);
    EXPECT_TRUE(access->isChecked());
    EXPECT_TRUE(connect->isEnabled());
}

// As a screen reader or voice control operates the section.
TEST_F(AgentSettingsViewTest, TheToggleActionStoresAccessAndThePickerIsLabelledAgent)
{
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    QuilloryAgentSettingsView view(*control, &pasteboard, &workspace);
    view.show();
    auto* access = named<QCheckBox>(view, "agent-access");
    QAccessibleInterface* node = AccessibleClient::of(access);
    ASSERT_TRUE(control->enabled());
    for (const bool expected : {false, true}) {
        SCOPED_TRACE(expected);
        ASSERT_TRUE(AccessibleClient::toggle(access));
        EXPECT_EQ(control->enabled(), expected);
        EXPECT_EQ(defaults->boolValue(QuilloryAgentControl::accessKey), expected);
        EXPECT_EQ(node->state().checked, expected);
        EXPECT_EQ(named<QPushButton>(view, "open-agent")->isEnabled(), expected);
    }

    // Named by its choice on this desktop, labelled by what it picks.
    QAccessibleInterface* picker = AccessibleClient::of(named<QComboBox>(view, "agent-choice"));
    EXPECT_EQ(picker->role(), QAccessible::ComboBox);
    EXPECT_EQ(AccessibleClient::labels(picker), QStringList{QStringLiteral("Agent")});
}

TEST_F(AgentSettingsViewTest, TheControlsStartErrorShowsInRedAndClearsWithASuccessfulStart)
{
    // The agent-control folder cannot be made under a file.
    const fs::path blocker = fs::path(root.path().toStdString()) / "blocker";
    std::ofstream(blocker) << "in the way";
    const fs::path intended = control->directory();
    control->setDirectoryForTesting(blocker / "AgentControl");
    control->start();
    ASSERT_TRUE(control->error().has_value());

    QuilloryAgentSettingsView view(*control);
    view.show();
    auto* error = named<QLabel>(view, "agent-connection-error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), *control->error());
    EXPECT_FALSE(named<QPushButton>(view, "mcp-copy-config")->isEnabled());

    control->setDirectoryForTesting(intended);
    control->start();
    ASSERT_FALSE(control->error().has_value());
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(named<QPushButton>(view, "mcp-copy-config")->isEnabled());
}

} // namespace
