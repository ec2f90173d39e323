#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The "arguments" object of one tools/call: member name to JSON value, empty when
// the call has none.
using MCPArguments = nlohmann::json::object_t;

// One argument of an MCP tool, as published in its input schema and checked by
// validation.
struct MCPArgument {
    std::string name;
    // "string", "boolean" or "number": the only schema types validation knows.
    std::string type;
    bool required = false;
    // Allowed values of a string argument, in published order; empty allows any.
    std::vector<std::string> choices;
    // Longest string value in UTF-8 bytes (published as "maxLength").
    std::int64_t maxBytes = 4096;
    std::string description;
};
