#pragma once

#include <cstdint>
#include <functional>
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

// A response file is read through a buffer of this size, so a reply of megabytes
// is passed on without being held in memory.
inline constexpr std::size_t responsePieceSize = 16384;

// Where the output of a response in the application's own form stands in its file.
struct ResponseOutputInFile {
    bool ok = false;
    // The output's escaped text, from its first byte to its closing quote.
    std::uint64_t from = 0;
    std::uint64_t end = 0;

    bool operator==(const ResponseOutputInFile&) const = default;
};

struct ResponseFileCheck {
    // application: the form decodeResponseInPlace decodes where it stands, checked
    // to the end of the file. other: any other text, for the full decoding to
    // judge whole. unreadable: a read failed or the file holds more than the limit.
    enum class Form { application, other, unreadable } form;
    ResponseOutputInFile output;
};

// Reads the response file open at `fd` from its start, piece by piece, and
// judges it as decodeResponseInPlace judges the application's form.
ResponseFileCheck checkResponseFile(int fd, std::size_t limit);

// Hands the output checked by checkResponseFile to `sink` unescaped, piece by
// piece, the last one marked; `sink` returns false to stop. False when it stopped,
// a read failed or the file no longer holds what was checked; what went to
// `sink` before stays gone.
bool passResponseOutput(int fd, const ResponseOutputInFile& output,
                        const std::function<bool(std::string_view piece, bool last)>& sink);

namespace AgentCommand {

// The one builder of failure replies: ok false, output {"error": message} in the
// reply encoding, or "{}" when that cannot be written.
AgentResponse failure(std::string_view message);

} // namespace AgentCommand
