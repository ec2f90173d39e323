#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The command line of one run of qly, after the rewritings the client makes itself:
// the connection-file override and the export form. Everything else is sent to the
// application unchanged.
struct Invocation {
    std::vector<std::string> words;
    std::optional<std::filesystem::path> connectionFile;
    // Present only for "scripts export ID --file PATH [--overwrite]".
    std::optional<std::string> exportTarget;
    bool exportOverwrites = false;

    bool operator==(const Invocation&) const = default;
};

namespace CommandLine {

struct ShowHelp {};
struct Refusal {
    std::string message;
};

// `words`: the process arguments without the program's own path.
std::variant<ShowHelp, Invocation, Refusal> parse(std::vector<std::string> words);

// Where "--file PATH" stands in a "scripts create|update" command: the index of
// the first "--file", or none when the command takes no script file. A "--file"
// that is the last word still counts (its path is then missing).
std::optional<std::size_t> scriptFileOption(const std::vector<std::string>& words);

} // namespace CommandLine
