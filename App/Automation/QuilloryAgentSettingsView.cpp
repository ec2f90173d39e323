/*
 * Builds the agent settings pane around one hand-off section and keeps its switch and error text
 * in step with the agent control, redrawing from the control on each of its signals and after
 * every toggle.
 */
#include "QuilloryAgentSettingsView.h"

#include "AgentHandoffSection.h"
#include "QuilloryAgentControl.h"

#include <QVBoxLayout>

#include <filesystem>

QuilloryAgentSettingsView::QuilloryAgentSettingsView(QuilloryAgentControl& control, Pasteboard* pasteboard,
                                                     Workspace* workspace, QWidget* parent)
    : QWidget(parent)
    , control_(control)
{
    setObjectName(QStringLiteral("agent-settings"));
    AgentHandoffSection::Setup setup;
    setup.appName = appName;
    // The helper lies inside the application folder at Contents/Helpers/qly; with an empty
    // application path it becomes a relative path.
    setup.executable = std::filesystem::path(QuilloryAgentControl::applicationPath()) / "Contents" / "Helpers" / "qly";
    setup.directory = control_.directory() / "Conversations";
    setup.pasteboard = pasteboard;
    setup.workspace = workspace;
    section_ = new AgentHandoffSection(std::move(setup));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(section_);

    connect(section_, &AgentHandoffSection::accessToggled, this, [this](bool enabled) {
        control_.setEnabled(enabled);
        // A write that changed nothing announces nothing: show the stored value.
        render();
    });
    connect(&control_, &QuilloryAgentControl::enabledChanged, this, &QuilloryAgentSettingsView::render);
    connect(&control_, &QuilloryAgentControl::errorChanged, this, &QuilloryAgentSettingsView::render);
    render();
}

QuilloryAgentSettingsView::~QuilloryAgentSettingsView() = default;

// Both values are read back from the control, so the section shows only what the control holds.
void QuilloryAgentSettingsView::render()
{
    section_->setAccessEnabled(control_.enabled());
    section_->setConnectionError(control_.error());
}
