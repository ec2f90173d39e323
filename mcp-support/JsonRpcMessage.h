#pragma once

#include "MCPProtocolError.h"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The JSON-RPC 2.0 messages of the MCP wire: recognising an incoming one and
// building and writing outgoing ones.
namespace JsonRpcMessage {

enum class Kind { batch, response, request, notification, unrecognised };

// Parses one line; none when it is not JSON (numbers out of range, a member named
// twice and nesting deeper than 512 levels included).
std::optional<nlohmann::json> parse(std::string_view line);

// A request id: a string or an integer.
bool isId(const nlohmann::json& value);

// "jsonrpc" "2.0", a request id and a string "method"; "params" is checked later.
bool isRequest(const nlohmann::json& message);
// "jsonrpc" "2.0" and a string "method"; an id that is no request id is ignored.
bool isNotification(const nlohmann::json& message);
// "jsonrpc" "2.0", a request id, and a "result" or an "error".
bool isResponse(const nlohmann::json& message);

// Tried in this order: a non-empty or empty array of requests (with "id") and
// notifications (without), a response, a request, a notification.
Kind classify(const nlohmann::json& message);

// The id of an answer to a line that is no message: the line's own request id
// when it has one, else a new random UUID text.
nlohmann::json idForUnrecognised(const std::optional<nlohmann::json>& message);
// A new random UUID text, for answers that belong to no request.
nlohmann::json freshId();

nlohmann::json result(const nlohmann::json& id, nlohmann::json result);
nlohmann::json error(const nlohmann::json& id, const MCPProtocolError& error);

// Compact, members sorted by key, "/" not escaped, UTF-8; never holds a line break.
std::string text(const nlohmann::json& message);

} // namespace JsonRpcMessage
