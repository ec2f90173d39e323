#pragma once

#include <nlohmann/json.hpp>

#include <string>

// What the agent's update commands may do to an update session: the agent
// update driver implements it beside the standard driver's notifications, and
// the update service finds it on the driver it created.
class AgentUpdateActions {
public:
    virtual ~AgentUpdateActions() = default;

    // The driver's own status members: "phase", "version", "message",
    // "can-install", "can-cancel", "can-dismiss".
    virtual nlohmann::json agentStatus() const = 0;
    // Each returns whether it acted.
    virtual bool install(const std::string& version) = 0;
    virtual bool dismissResult() = 0;
    virtual bool cancel() = 0;
};
