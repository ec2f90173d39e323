#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the command line asks of one start of Quillory. Read before Qt starts, so
// that --help and --version answer without a display and without touching the
// home folder, and a word Quillory does not know stops the start instead of
// being ignored. Qt's own options (-platform NAME, -style=NAME, …) are left for
// Qt; `--sync-setup` checks its own words (SyncLocation::runSetup).
namespace LaunchOptions {

enum class Request {
    start,
    help,
    version,
    syncSetup,
    refuse,
};

struct Parsed {
    Request request = Request::start;
    // Why the command line is refused, as one line for standard error.
    std::string problem;
};

// The option that sets up sync instead of starting: first and alone with its location.
inline constexpr std::string_view syncSetupOption = "--sync-setup";

// The exit status of a refused command line, as for any program's usage error.
inline constexpr int refusedStatus = 2;

// `arguments` without the program's own path.
Parsed parse(const std::vector<std::string>& arguments);

// The text --help prints, ending in a line feed.
std::string usage();

// The line --version prints: "Quillory 0.1.0 (1)", without a line feed.
std::string versionLine(const std::string& name, const std::string& version, const std::string& build);

} // namespace LaunchOptions
