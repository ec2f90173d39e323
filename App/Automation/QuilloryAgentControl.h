#pragma once

#include "AgentRecords.h"
#include "Preferences.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AgentCommandInterpreter;
class AgentRequestWatcher;
class AppUpdater;
class ScriptContainer;
class ScriptContext;
class Session;
class ShortcutSettings;
class Defaults;

// The application's end of the local command connection: it owns the
// agent-control folder, publishes "connection.json" with this launch's token,
// serves each "<UUID>.request" file that passes its checks with a
// "<UUID>.response", and holds the user's agent-access switch. One per run,
// created once the store opened; main thread only.
class QuilloryAgentControl : public QObject {
    Q_OBJECT

public:
    static inline const QString& accessKey = Preferences::agentAccess.key;

    QuilloryAgentControl(Session& session, ScriptContainer& storage, ShortcutSettings& shortcuts, AppUpdater& updates,
                         Defaults& defaults, QObject* parent = nullptr);
    ~QuilloryAgentControl() override;

    // Starts the connection; does nothing while it runs. A failure is kept in
    // error() and a later call tries again.
    void start();

    bool enabled() const { return allowed_; }
    // Stores the switch and writes it to the user defaults, also when unchanged.
    void setEnabled(bool enabled);

    bool running() const;
    // The watched folder's descriptor, -1 when none is open.
    int descriptor() const;
    const std::optional<QString>& error() const { return error_; }

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& token() const { return token_; }
    // The application folder ("….app") this process runs from, links resolved.
    static std::string applicationPath();

    // Test seam: where the folder lies and which application path is published.
    void setDirectoryForTesting(std::filesystem::path directory) { directory_ = std::move(directory); }

signals:
    void enabledChanged(bool enabled);
    void runningChanged(bool running);
    void errorChanged();

private:
    // Serves every request file present, one after another.
    void receiveRequests();
    void serve(const std::string& fileName, const std::string& uuid);
    AgentResponse reply(const AgentRequest& request);
    void setError(std::optional<QString> error);

    Session& session_;
    ScriptContext& context_;
    ShortcutSettings& shortcuts_;
    AppUpdater& updates_;
    Defaults& defaults_;
    bool allowed_ = true;
    std::filesystem::path directory_;
    const std::string token_;
    std::optional<QString> error_;
    std::unique_ptr<AgentRequestWatcher> watcher_;
    std::unique_ptr<AgentCommandInterpreter> interpreter_;
};
