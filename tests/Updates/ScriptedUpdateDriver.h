#pragma once

// An update driver whose session state is set by the test, acting on it the way
// the agent update driver acts on a real session, and the update service built
// over it, for tests that reach the update commands through other code.
#include "AgentUpdateActions.h"
#include "AppUpdater.h"
#include "UpdatesTestSupport.h"

#include <QStringList>

#include <memory>
#include <string>

namespace UpdatesTest {

// Where an update session stands, as the agent update driver would hold it.
struct ScriptedState {
    std::string phase = "idle";
    std::string version{};
    std::string message{};
    // A found update awaits an answer.
    bool choice = false;
    // A check or download can be cancelled.
    bool cancellation = false;
    // The ready window's install-and-relaunch button is on screen.
    bool readyButton = false;
    // A no-update or failure alert is modal.
    bool resultWindow = false;
};

class ScriptedUpdateDriver : public QuietDriver, public AgentUpdateActions {
public:
    using QuietDriver::QuietDriver;

    nlohmann::json agentStatus() const override;
    bool install(const std::string& version) override;
    bool dismissResult() override;
    bool cancel() override;
    void showUserInitiatedUpdateCheck(UpdateCancellation hook) override;

    ScriptedState state;
    // What agents asked, in order: "install V", "dismiss", "cancel".
    QStringList asked;
};

// An update service with a valid signing key, over `environment`, driven by a
// scripted driver in `state`; `driver` is set to it.
std::unique_ptr<AppUpdater> makeScriptedService(Environment& environment, const ScriptedState& state,
                                                ScriptedUpdateDriver*& driver);

} // namespace UpdatesTest
