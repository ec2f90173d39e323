#include "CommandLine.h"

#include <algorithm>

namespace CommandLine {

std::variant<ShowHelp, Invocation, Refusal> parse(std::vector<std::string> words)
{
    // Help is judged on the words exactly as typed.
    if (words.empty() || (words.size() == 1 && (words[0] == "--help" || words[0] == "help")))
        return ShowHelp{};

    Invocation invocation;
    if (words[0] == "--connection-file") {
        if (words.size() < 3)
            return Refusal{"--connection-file requires a path and command."};
        invocation.connectionFile = std::filesystem::path(words[1]);
        words.erase(words.begin(), words.begin() + 2);
    }

    if (words.size() >= 2 && words[0] == "scripts" && words[1] == "export") {
        const bool shape = (words.size() == 5 || words.size() == 6) && words[3] == "--file"
                           && (words.size() == 5 || words[5] == "--overwrite");
        if (!shape)
            return Refusal{"Use scripts export ID --file PATH [--overwrite]."};
        invocation.exportTarget = words[4];
        invocation.exportOverwrites = words.size() == 6;
        words = {"scripts", "show", words[2]};
    }

    invocation.words = std::move(words);
    return invocation;
}

std::optional<std::size_t> scriptFileOption(const std::vector<std::string>& words)
{
    if (words.size() < 4 || words[0] != "scripts" || (words[1] != "create" && words[1] != "update"))
        return std::nullopt;
    const auto found = std::find(words.begin(), words.end(), "--file");
    if (found == words.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - words.begin());
}

} // namespace CommandLine
