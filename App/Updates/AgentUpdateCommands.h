#pragma once

#include "AgentRecords.h"

#include <optional>
#include <string>
#include <vector>

class AppUpdater;

// The agent's update commands: "updates status", "updates check" (also
// "app check-updates"), "updates install V" (also "app update V"), "updates
// dismiss" and "updates cancel". Each performs at most one action on the
// updater or the agent update driver and answers with the update status read
// afterwards. Main thread only.
namespace AgentUpdateCommands {

// The reply for words that name one of the commands, with exactly its number of
// words; none for any other words.
std::optional<AgentResponse> execute(AppUpdater& updates, const std::vector<std::string>& words);

} // namespace AgentUpdateCommands
