#include "ScriptedUpdateDriver.h"

namespace UpdatesTest {

nlohmann::json ScriptedUpdateDriver::agentStatus() const
{
    return {
        {"phase", state.phase},
        {"version", state.version},
        {"message", state.message},
        {"can-install", state.choice || (state.phase == "ready" && state.readyButton)},
        {"can-cancel", state.cancellation || state.choice},
        {"can-dismiss", state.resultWindow},
    };
}

bool ScriptedUpdateDriver::install(const std::string& version)
{
    asked << QStringLiteral("install ") + QString::fromStdString(version);
    if (state.version.empty() || state.version != version)
        return false;
    if (state.phase == "ready" && state.readyButton)
        return true; // The button is pressed later; the phase stays.
    if (!state.choice)
        return false;
    state.phase = state.phase == "ready" ? "installing" : "downloading";
    state.choice = false;
    state.cancellation = false;
    return true;
}

bool ScriptedUpdateDriver::dismissResult()
{
    asked << QStringLiteral("dismiss");
    if ((state.phase != "no-update" && state.phase != "failed") || !state.resultWindow)
        return false;
    state.resultWindow = false;
    return true;
}

bool ScriptedUpdateDriver::cancel()
{
    asked << QStringLiteral("cancel");
    if (!state.choice && !state.cancellation)
        return false;
    state = ScriptedState{"cancelled", state.version, state.message, false, false, false, false};
    return true;
}

void ScriptedUpdateDriver::showUserInitiatedUpdateCheck(UpdateCancellation hook)
{
    QuietDriver::showUserInitiatedUpdateCheck(std::move(hook));
    state = ScriptedState{};
    state.phase = "checking";
    state.cancellation = true;
}

std::unique_ptr<AppUpdater> makeScriptedService(Environment& environment, const ScriptedState& state,
                                                ScriptedUpdateDriver*& driver)
{
    environment.makeDriver = [&driver, state](const HostBundle& host) {
        auto made = std::make_unique<ScriptedUpdateDriver>(host);
        made->state = state;
        driver = made.get();
        return made;
    };
    return environment.make();
}

} // namespace UpdatesTest
