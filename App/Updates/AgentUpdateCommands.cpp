/*
 * Matches an agent's command words against the update commands and runs the match on the
 * AppUpdater or its agent actions driver. Each success reply carries the updater's agent status,
 * sometimes with extra members; each failure names the command to run next. Words matching no
 * update command give nullopt, so the caller can try other handlers.
 */
#include "AgentUpdateCommands.h"

#include "AgentJson.h"
#include "AgentUpdateActions.h"
#include "AppUpdater.h"

#include <algorithm>
#include <initializer_list>

namespace AgentUpdateCommands {
namespace {

AgentResponse success(const nlohmann::json& status)
{
    return AgentResponse{true, AgentJson::reply(status)};
}

} // namespace

std::optional<AgentResponse> execute(AppUpdater& updates, const std::vector<std::string>& words)
{
    // Exact match on length and every word, so a command with extra words goes unmatched rather
    // than partly matched.
    const auto is = [&words](std::initializer_list<const char*> exact) {
        return words.size() == exact.size() && std::equal(exact.begin(), exact.end(), words.begin());
    };
    // May be null; commands that need it then fail with a message rather than going unmatched.
    AgentUpdateActions* driver = updates.agentActions();

    if (is({"updates", "status"}))
        return success(updates.agentStatus());

    if (is({"updates", "check"}) || is({"app", "check-updates"})) {
        if (!updates.canCheckForUpdates())
            return AgentCommand::failure("Updater is busy or unavailable. Run updates status.");
        // Brings the application forward and starts the user-initiated check.
        updates.requestUpdateCheck();
        nlohmann::json status = updates.agentStatus();
        status["update-check"] = "opened";
        return success(status);
    }

    // Install takes any version word, so it matches on length and the first two words; both
    // spellings land here.
    if (words.size() == 3
        && ((words[0] == "updates" && words[1] == "install") || (words[0] == "app" && words[1] == "update"))) {
        const std::string& version = words[2];
        if (!driver || !driver->install(version))
            return AgentCommand::failure(
                "No installable update matches that version. Run updates check, then updates status.");
        // Status is read after the driver acted, so it reflects the accepted install.
        nlohmann::json status = updates.agentStatus();
        status["accepted"] = true;
        status["requested-version"] = version;
        return success(status);
    }

    if (is({"updates", "dismiss"})) {
        if (!driver || !driver->dismissResult())
            return AgentCommand::failure("No update result dialog is open.");
        return success(updates.agentStatus());
    }

    if (is({"updates", "cancel"})) {
        if (!driver || !driver->cancel())
            return AgentCommand::failure("No cancellable update is in progress.");
        return success(updates.agentStatus());
    }

    // Unrecognised words, including update words with the wrong count, fall through here.
    return std::nullopt;
}

} // namespace AgentUpdateCommands
