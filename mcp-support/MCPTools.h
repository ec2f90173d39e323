#pragma once

#include "MCPToolDefinition.h"

#include <string>
#include <vector>

// Pieces shared by the tool catalogues of MCP servers of this kind: the two common
// arguments, the confirmation rule, fixed-command tools and the common tools.
namespace MCPTools {

// "id": the stable ID a list or create tool returned.
const MCPArgument& id();
// "confirm": true only after the user explicitly agreed.
const MCPArgument& confirm();

// Returns nothing when the call's "confirm" is true; otherwise throws invalid params
// asking for the user's confirmation. Confirming tools call it before building.
void confirmed(const MCPArguments& arguments);

// A tool without arguments whose command is always `words`.
MCPToolDefinition simple(std::string name, std::string description, std::vector<std::string> words, bool readOnly,
                         bool destructive, bool external);

// The ten common tools: status, settings, updates and quit, in published order.
// `settingKeys` are the choices of settings_set's "key".
std::vector<MCPToolDefinition> common(const std::vector<std::string>& settingKeys);

} // namespace MCPTools
