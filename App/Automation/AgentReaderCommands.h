#pragma once

#include "AgentRecords.h"

#include <functional>
#include <string>
#include <vector>

class Session;

// The agent's reader commands while the reader window is open: "reader play",
// "pause", "rewind", "close" and "seek F" on the reading session, each answered
// with the status reply. ("reader open" belongs to the script commands.) Main
// thread only.
class AgentReaderCommands {
public:
    using Words = std::vector<std::string>;
    // Runs the interpreter again, for the status reply.
    using Execute = std::function<AgentResponse(const Words&)>;

    AgentReaderCommands(Session& session, Execute execute);

    // Two or more words, the first "reader".
    AgentResponse execute(const Words& words);

private:
    Session& session_;
    Execute execute_;
};
