#include "MCPToolDefinition.h"

#include "MCPProtocolError.h"

#include <algorithm>
#include <cmath>

using nlohmann::json;

MCPToolDefinition::MCPToolDefinition(std::string name, std::string description, CommandBuilder command)
    : name_(std::move(name))
    , description_(std::move(description))
    , command_(std::move(command))
{
}

json MCPToolDefinition::tool() const
{
    json properties = json::object();
    json required = json::array();
    for (const MCPArgument& argument : arguments) {
        json property = {{"type", argument.type}, {"description", argument.description}};
        if (argument.type == "string")
            property["maxLength"] = argument.maxBytes;
        if (!argument.choices.empty())
            property["enum"] = argument.choices;
        properties[argument.name] = std::move(property);
        if (argument.required)
            required.push_back(argument.name);
    }
    return {
        {"name", name_},
        {"description", description_},
        {"inputSchema",
         {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", std::move(required)},
          {"additionalProperties", false}}},
        {"annotations", {{"readOnlyHint", readOnly}, {"destructiveHint", destructive}, {"openWorldHint", external}}},
    };
}

namespace {

bool isValidString(const MCPArgument& argument, const json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const json::string_t&>();
    if (static_cast<std::int64_t>(text.size()) > argument.maxBytes)
        return false;
    if (text.find('\0') != std::string::npos)
        return false;
    return argument.choices.empty()
           || std::find(argument.choices.begin(), argument.choices.end(), text) != argument.choices.end();
}

} // namespace

void MCPToolDefinition::validate(const MCPArguments& given) const
{
    for (const auto& member : given) {
        const bool known = std::any_of(arguments.begin(), arguments.end(),
                                       [&](const MCPArgument& argument) { return argument.name == member.first; });
        if (!known)
            throw MCPProtocolError::invalidParams("Unknown argument");
    }
    for (const MCPArgument& argument : arguments) {
        const auto found = given.find(argument.name);
        if (found == given.end()) {
            if (argument.required)
                throw MCPProtocolError::invalidParams("Missing " + argument.name);
            continue;
        }
        const json& value = found->second;
        if (argument.type == "string") {
            if (!isValidString(argument, value))
                throw MCPProtocolError::invalidParams("Invalid " + argument.name);
        } else if (argument.type == "boolean") {
            if (!value.is_boolean())
                throw MCPProtocolError::invalidParams(argument.name + " must be boolean");
        } else if (argument.type == "number") {
            if (!value.is_number() || !std::isfinite(value.get<double>()))
                throw MCPProtocolError::invalidParams(argument.name + " must be finite");
        } else {
            throw MCPProtocolError::internalError("Unsupported schema");
        }
    }
}
