#pragma once

#include "AgentRecords.h"

#include <filesystem>
#include <string>

// "scripts export": the text of the application's "scripts show" reply written to
// a file the user names.
namespace ScriptExport {

// `target` as typed; `workingDirectory` makes a relative one absolute for the reply.
AgentResponse write(const AgentResponse& shown, const std::string& target, bool overwrite,
                    const std::filesystem::path& workingDirectory);

} // namespace ScriptExport
