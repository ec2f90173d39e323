#include "RequestExchange.h"

#include "AgentFiles.h"
#include "FileBytes.h"

namespace RequestExchange {

namespace {

// Far above any reply the application writes (a script of 1 MB shown whole).
constexpr std::size_t maxResponseSize = 64u << 20;

std::optional<AgentResponse> readResponse(const std::filesystem::path& file)
{
    const auto bytes = FileBytes::read(file, maxResponseSize);
    if (!bytes)
        return std::nullopt;
    return decodeResponse(*bytes);
}

} // namespace

AgentResponse send(const std::filesystem::path& connectionFile, const AgentConnection& connection,
                   const std::vector<std::string>& words, Workspace& workspace)
{
    const std::string uuid = AgentFiles::randomUuidText();
    const std::filesystem::path folder = connectionFile.parent_path();
    const std::filesystem::path request = folder / (uuid + "." + std::string(AgentFiles::requestExtension));
    const std::filesystem::path response = folder / (uuid + "." + std::string(AgentFiles::responseExtension));

    const auto encoded = encode(AgentRequest{connection.token, words});
    if (!encoded)
        return AgentCommand::failure("Could not send local command: a command word is not valid UTF-8.");
    if (encoded->size() > AgentFiles::maxRequestSize)
        return AgentCommand::failure("Command is too large.");
    // Written under a temporary name with mode 0600 and renamed into place, so the
    // application never sees a partial request or one readable by others.
    if (const auto error = AgentFiles::writeAtomically(request, *encoded))
        return AgentCommand::failure("Could not send local command: " + error.message());

    for (int reads = 0;;) {
        if (auto reply = readResponse(response)) {
            std::error_code ignored;
            std::filesystem::remove(request, ignored);
            std::filesystem::remove(response, ignored);
            return std::move(*reply);
        }
        workspace.sleep(std::chrono::milliseconds(100));
        if (++reads == responseReads) {
            std::error_code ignored;
            std::filesystem::remove(request, ignored);
            return AgentCommand::failure("The app did not respond. Inspect current state before retrying a change.");
        }
    }
}

} // namespace RequestExchange
