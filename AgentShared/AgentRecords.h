#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The three records the application and the command-line client exchange as
// files in the agent-control folder. Both programs build them from this code, so
// members, types and encodings agree.

// What the running application publishes about itself ("connection.json").
struct AgentConnection {
    std::int64_t version = 1;
    std::int32_t processID = 0;
    std::string appPath;
    std::string token;

    bool operator==(const AgentConnection&) const = default;
};

// One command from the client ("<UUID>.request").
struct AgentRequest {
    std::string token;
    std::vector<std::string> arguments;

    bool operator==(const AgentRequest&) const = default;
};

// One reply from the application ("<UUID>.response"). `output` is itself a JSON
// text, carried as a string.
struct AgentResponse {
    bool ok = false;
    std::string output;

    bool operator==(const AgentResponse&) const = default;
};

// Record encoding: one compact line, members in declaration order, every solidus
// escaped. None when a string is not valid UTF-8.
std::optional<std::string> encode(const AgentConnection& record);
std::optional<std::string> encode(const AgentRequest& record);
std::optional<std::string> encode(const AgentResponse& record);

// Strict decoding: every member present with its exact JSON type, numbers that
// fit their field, unknown members ignored, any member order. None otherwise.
std::optional<AgentConnection> decodeConnection(std::string_view text);
std::optional<AgentRequest> decodeRequest(std::string_view text);
std::optional<AgentResponse> decodeResponse(std::string_view text);
// The same decoding for a reply that is only passed on: when `text` has the
// record encoding's own form, the output is unescaped where it stands and keeps
// `text`'s memory, so a reply of megabytes is never held twice.
std::optional<AgentResponse> decodeResponseInPlace(std::string text);

namespace AgentCommand {

// The one builder of failure replies: ok false, output {"error": message} in the
// reply encoding, or "{}" when that cannot be written.
AgentResponse failure(std::string_view message);

} // namespace AgentCommand
