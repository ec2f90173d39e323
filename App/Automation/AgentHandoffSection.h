#pragma once

#include "LocalAgent.h"

#include <QString>
#include <QWidget>

#include <filesystem>
#include <optional>

class Pasteboard;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class Workspace;

// The "AI connections" section of the General tab: the client picker
// ("agent-choice") and "Connect" ("open-agent"), the "Allow MCP control" switch
// ("agent-access"), and a "Manual setup" disclosure ("manual-setup") with the
// transport, the server's path ("mcp-command"), "Copy configuration"
// ("mcp-copy-config") and "Copy starter prompt" ("mcp-copy-prompt"). Below
// them the outcome of the last action ("agent-handoff-status") and the agent
// connection's error in red ("agent-connection-error"), each only while there
// is one.
//
// It knows nothing of the agent control: it is given the access switch's value
// and the error, and tells each change of the switch. The picker's choice and the
// feedback line are its own, kept while it lives. Every action runs the
// hand-off synchronously and shows its outcome, a failure included, in the
// feedback line; the section never shows an alert.
class AgentHandoffSection : public QWidget {
    Q_OBJECT

public:
    static inline const QString heading = QStringLiteral("AI connections");
    static inline const QString note = QStringLiteral(
        "Runs locally on this computer. No port, API key or separate runtime. ChatGPT web requires a "
        "separate remote connection or secure tunnel.");
    static inline const QString configurationCopied = QStringLiteral(
        "MCP configuration copied. Complete setup in your client.");
    static inline const QString promptCopied = QStringLiteral("MCP starter prompt copied.");

    struct Setup {
        // The product name the prompt and the extension carry.
        QString appName;
        // The application folder's Contents/Helpers/qly.
        std::filesystem::path executable;
        // Where desktop extensions are built.
        std::filesystem::path directory;
        Pasteboard* pasteboard = nullptr;
        Workspace* workspace = nullptr;
    };

    // The first request an agent is given to paste: four lines, no final line feed.
    static QString starterPrompt(const QString& appName);

    explicit AgentHandoffSection(Setup setup, QWidget* parent = nullptr);
    ~AgentHandoffSection() override;

    void setAccessEnabled(bool enabled);
    void setConnectionError(const std::optional<QString>& error);

    LocalAgent agent() const;
    const std::optional<QString>& feedback() const { return feedback_; }

signals:
    // The user switched "Allow MCP control"; the owner stores it and shows the
    // stored value again.
    void accessToggled(bool enabled);

protected:
    void changeEvent(QEvent* event) override;

private:
    void connectAgent();
    void copyConfiguration();
    void copyStarterPrompt();
    void setFeedback(const QString& text);
    void refresh();
    void applyColours();

    Setup setup_;
    bool enabled_ = false;
    std::optional<QString> error_;
    std::optional<QString> feedback_;
    QLabel* heading_ = nullptr;
    QComboBox* picker_ = nullptr;
    QPushButton* connect_ = nullptr;
    QCheckBox* access_ = nullptr;
    QToolButton* disclosure_ = nullptr;
    QWidget* manual_ = nullptr;
    QPushButton* copyConfiguration_ = nullptr;
    QPushButton* copyPrompt_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* feedbackLine_ = nullptr;
    QLabel* errorLine_ = nullptr;
};
