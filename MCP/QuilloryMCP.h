#pragma once

#include "MCPToolDefinition.h"

#include <string>
#include <vector>

// Quillory's MCP tool catalogue: the common tools followed by the library, reader
// and shortcut tools, in the order tools/list publishes them.
namespace QuilloryMCP {

// The settings an agent may change, in the order settings_set publishes them.
const std::vector<std::string>& settingKeys();

// The whole catalogue, built anew on every call.
std::vector<MCPToolDefinition> tools();

} // namespace QuilloryMCP
