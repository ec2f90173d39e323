#pragma once

#include "AgentRecords.h"
#include "Workspace.h"

#include <filesystem>
#include <string>
#include <vector>

// One command sent as "<UUID>.request" beside the connection file, and its
// "<UUID>.response" awaited: at most 100 reads, at most 100 ms apart, each one
// as soon as the response lands.
namespace RequestExchange {

inline constexpr int responseReads = 100;

// The reply of the application, or the client's own failure.
AgentResponse send(const std::filesystem::path& connectionFile, const AgentConnection& connection,
                   const std::vector<std::string>& words, Workspace& workspace);

} // namespace RequestExchange
