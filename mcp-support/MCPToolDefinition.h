#pragma once

#include "MCPArgument.h"

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One MCP tool of the server: what tools/list publishes for it, how a call's
// arguments are checked, and the builder of the `qly` argument words that carry
// the call out.
class MCPToolDefinition {
public:
    // Turns validated arguments into `qly` argument words; may throw
    // MCPProtocolError.
    using CommandBuilder = std::function<std::vector<std::string>(const MCPArguments&)>;

    MCPToolDefinition(std::string name, std::string description, CommandBuilder command);

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }

    bool readOnly = false;
    bool destructive = false;
    bool external = false;
    // Their order fixes the "required" list and the order of validation.
    std::vector<MCPArgument> arguments;

    // The published tool: name, description, input schema and annotations.
    nlohmann::json tool() const;

    // Throws MCPProtocolError at the first violation: a member outside the
    // argument list first, then each argument in list order.
    void validate(const MCPArguments& given) const;

    // Called only with arguments that passed validate().
    std::vector<std::string> command(const MCPArguments& given) const { return command_(given); }

private:
    std::string name_;
    std::string description_;
    CommandBuilder command_;
};
