#pragma once

#include <QWidget>

class AgentHandoffSection;
class Pasteboard;
class QuilloryAgentControl;
class Workspace;

// The "AI connections" section over the application's agent control: the
// switch shows the control's access setting and a click stores it there; the
// control's setup error is shown in red. The section is shown again whenever
// the control announces a change. Hand-off to this application folder's
// Contents/Helpers/qly, building extensions in the agent-control folder's
// "Conversations".
class QuilloryAgentSettingsView : public QWidget {
    Q_OBJECT

public:
    static inline const QString appName = QStringLiteral("Quillory");

    // The clipboard and the desktop's handlers: the system's when not given.
    explicit QuilloryAgentSettingsView(QuilloryAgentControl& control, Pasteboard* pasteboard = nullptr,
                                       Workspace* workspace = nullptr, QWidget* parent = nullptr);
    ~QuilloryAgentSettingsView() override;

    AgentHandoffSection* section() const { return section_; }

private:
    void render();

    QuilloryAgentControl& control_;
    AgentHandoffSection* section_ = nullptr;
};
