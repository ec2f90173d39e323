#pragma once

#include "AgentRecords.h"
#include "Workspace.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One run of qly: the command line, the application it belongs to, the connection,
// one request and its reply.
namespace QuilloryCLI {

struct Environment {
    std::string argv0;
    std::filesystem::path workingDirectory;
    // From the password database; qly reads no environment variable.
    std::optional<std::filesystem::path> home;
    Workspace* workspace = nullptr;
};

// What the run prints: the help text (ok, no reply) or one reply.
struct Outcome {
    bool help = false;
    AgentResponse reply;
};

Outcome run(std::vector<std::string> words, const Environment& environment);

// Prints the reply and its line feed in one write, to standard output when it
// succeeded and standard error otherwise; returns the exit status.
int finish(const AgentResponse& reply);

// Prints the help text and its line feed; returns the exit status.
int printHelp();

} // namespace QuilloryCLI
