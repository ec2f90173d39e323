#pragma once

#include "AgentRecords.h"
#include "FileDescriptor.h"
#include "Workspace.h"

#include <filesystem>
#include <string>
#include <vector>

// One command sent as "<UUID>.request" beside the connection file, and its
// "<UUID>.response" awaited: at most 100 reads, at most 100 ms apart, each one
// as soon as the response lands.
namespace RequestExchange {

inline constexpr int responseReads = 100;

// A reply as the client hands it on. A response in the application's own form
// stays in its file, checked to its end, and is written out from there in pieces;
// every other reply is held as text.
struct Reply {
    Reply() = default;
    Reply(AgentResponse held)
        : text(std::move(held))
    {
    }
    Reply(FileDescriptor response, const ResponseOutputInFile& where)
        : text{where.ok, {}}
        , file(std::move(response))
        , output(where)
    {
    }

    bool inFile() const { return file.get() >= 0; }

    // Whether it succeeded, and its output unless that stays in the file.
    AgentResponse text;
    FileDescriptor file;
    ResponseOutputInFile output;
};

// The reply of the application, or the client's own failure. `wholeText`: the
// reply is always read into memory, for a caller that needs its text.
Reply send(const std::filesystem::path& connectionFile, const AgentConnection& connection,
           const std::vector<std::string>& words, Workspace& workspace, bool wholeText = false);

} // namespace RequestExchange
