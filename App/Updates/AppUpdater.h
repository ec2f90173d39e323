#pragma once

#include "AgentRecords.h"
#include "HostBundle.h"
#include "Updater.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AgentUpdateActions;
class Defaults;
class StandardUpdateDriver;

// The application's software-update service: owns the updater and the driver
// that shows its sessions, refuses to set either up without a valid
// update-signing key, and mirrors the updater's state for the menu command, the
// update pane and agents. Created once at start-up; main thread only.
//
// Each mirror is a direct connection to the updater that sets the field and
// announces it on every report, changed or not; the initial values are taken
// at once when the updater is created. The settings are written only on the
// updater (`updater()`), and come back here through the mirrors.
class AppUpdater : public QObject {
    Q_OBJECT

public:
    static inline const QString notConfiguredMessage = QStringLiteral(
        "Update signing is not configured for this build.");
    static inline const QString unavailablePrefix = QStringLiteral("Updates are unavailable: ");

    using DriverFactory = std::function<std::unique_ptr<StandardUpdateDriver>(const HostBundle&)>;

    // What the service is built over; the default constructor takes the running
    // application's folder, the standard user defaults and the agent update driver.
    struct Setup {
        HostBundle bundle;
        Defaults* defaults = nullptr;
        UpdaterOptions options;
        // Creates the driver for the bundle; the agent update driver when empty.
        DriverFactory makeDriver;
    };

    explicit AppUpdater(QObject* parent = nullptr);
    explicit AppUpdater(Setup setup, QObject* parent = nullptr);
    ~AppUpdater() override;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    bool automaticallyChecksForUpdates() const { return automaticallyChecksForUpdates_; }
    bool automaticallyDownloadsUpdates() const { return automaticallyDownloadsUpdates_; }
    bool allowsAutomaticUpdates() const { return allowsAutomaticUpdates_; }
    // Seconds since 2001-01-01 UTC.
    const std::optional<double>& lastUpdateCheckDate() const { return lastUpdateCheckDate_; }
    // Why updates are not available; none while they are.
    const std::optional<QString>& startupError() const { return startupError_; }

    // Present exactly when the signing key is valid, both or neither.
    Updater* updater() const { return updater_.get(); }
    StandardUpdateDriver* agentDriver() const { return driver_.get(); }
    // The agent's actions on the driver, when the driver offers them.
    AgentUpdateActions* agentActions() const;

    // The update status for agents: the driver's status once the agent driver
    // reports one (without it "phase" "unavailable", "can-install" and
    // "can-cancel" false), then "can-check", then "message" = the start-up
    // error when there is one. Keys sort as the JSON object keeps them.
    nlohmann::json agentStatus() const;

    // The agent's update commands: the reply for words that name one, none for
    // any other words (the command interpreter then goes on matching).
    std::optional<AgentResponse> executeAgentUpdateCommand(const std::vector<std::string>& words);

    // The check of "Check for Updates…" and of the update pane: nothing without
    // an updater or while canCheckForUpdates() is false; otherwise brings the
    // application to the front and starts a user-initiated check.
    void requestUpdateCheck();
    // Brings the application to the front (ApplicationActivation), as a
    // user-initiated check does.
    void activateApplication();

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void automaticallyChecksForUpdatesChanged(bool on);
    void automaticallyDownloadsUpdatesChanged(bool on);
    void allowsAutomaticUpdatesChanged(bool allowed);
    void lastUpdateCheckDateChanged();
    void startupErrorChanged();

private:
    void setUp(Setup setup);
    void mirror();
    // The agent update driver's own status, once one drives the updater; none
    // before.
    std::optional<nlohmann::json> driverStatus() const;

    bool canCheckForUpdates_ = false;
    bool automaticallyChecksForUpdates_ = false;
    bool automaticallyDownloadsUpdates_ = false;
    bool allowsAutomaticUpdates_ = false;
    std::optional<double> lastUpdateCheckDate_;
    std::optional<QString> startupError_;
    // The driver outlives the updater that reports to it.
    std::unique_ptr<StandardUpdateDriver> driver_;
    std::unique_ptr<Updater> updater_;
};
