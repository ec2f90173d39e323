#pragma once

#include "AgentUpdateActions.h"
#include "StandardUpdateDriver.h"

#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class UpdateDelay;

// The update driver the update service uses: the standard dialogs, with each
// notification first recorded for agents. It keeps where the session stands
// ("phase"), the version found, the last result's message, the pending answer
// to a found update and the hook that cancels a check or a download, so that
// an agent can install a found version, cancel, or close a result alert. A
// version an agent asked for is installed without asking once it is ready.
// Main thread only.
class AgentUpdateDriver : public StandardUpdateDriver, public AgentUpdateActions {
    Q_OBJECT

public:
    // How long an agent's answer waits before it is given, so the windows it
    // replaces have gone first.
    static constexpr std::chrono::milliseconds answerDelay{300};
    // The code that closes a result alert as its first button would.
    static constexpr int dismissCode = 1000;

    // The answer to one found update, shared by the standard window and the
    // agent: whoever takes the handler first answers, and only once.
    struct UpdateChoiceBox {
        UpdateReply handler;
    };

    explicit AgentUpdateDriver(HostBundle host, QObject* parent = nullptr);
    // `delay` runs the delayed answers; it outlives the driver.
    AgentUpdateDriver(HostBundle host, UpdateDelay& delay, QObject* parent = nullptr);
    ~AgentUpdateDriver() override;

    void showUserInitiatedUpdateCheck(UpdateCancellation cancellation) override;
    void showUpdateFound(const UpdateItem& update, const UpdateState& state, UpdateReply reply) override;
    void showUpdateNotFound(const UpdateError& error, UpdateAcknowledgement acknowledgement) override;
    void showUpdaterError(const UpdateError& error, UpdateAcknowledgement acknowledgement) override;
    void showDownloadInitiated(UpdateCancellation cancellation) override;
    void showExtractionStarted() override;
    void showReadyToInstallAndRelaunch(UpdateReply reply) override;
    void dismissUpdateInstallation() override;

    // "phase", "version", "message", "can-install", "can-cancel", "can-dismiss".
    nlohmann::json agentStatus() const override;
    bool install(const std::string& version) override;
    bool cancel() override;
    bool dismissResult() override;

    const std::string& phase() const { return phase_; }
    const std::optional<std::string>& version() const { return version_; }
    const std::optional<std::string>& message() const { return message_; }
    const std::optional<std::string>& automaticInstallVersion() const { return automaticInstallVersion_; }

private:
    // The enabled install-and-relaunch button of a visible window, while ready.
    QAbstractButton* readyButton() const;
    // Remembers the modal result alert once its own loop runs.
    void captureResultWindow();
    // Gives the install answer that waits for its delay, at once.
    void answerWaitingInstall();
    void recordResult(const char* phase, const UpdateError& error);

    UpdateDelay& delay_;
    std::string phase_ = "idle";
    std::optional<std::string> version_;
    std::optional<std::string> message_;
    std::shared_ptr<UpdateChoiceBox> choice_;
    UpdateCancellation cancellation_;
    std::optional<std::string> automaticInstallVersion_;
    // The ready update's install answer while it waits for its delay; the end of
    // the run cuts the wait short, and that counts as the wait done.
    UpdateReply waitingInstall_;
    QPointer<QWidget> resultWindow_;
    // True while a result alert's notification runs, so a late capture takes
    // no other window.
    bool showingResult_ = false;
};
