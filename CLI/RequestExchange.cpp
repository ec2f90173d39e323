#include "RequestExchange.h"

#include "AgentFiles.h"
#include "ResponseWatch.h"

namespace RequestExchange {

namespace {

// Far above any reply the application writes (a script of 1 MB shown whole).
constexpr std::size_t maxResponseSize = 64u << 20;
constexpr std::chrono::milliseconds lookInterval{100};

std::optional<AgentResponse> readResponse(const std::filesystem::path& file)
{
    auto bytes = AgentFiles::readRegularFile(file, maxResponseSize);
    if (!bytes)
        return std::nullopt;
    // The reply is only passed on: decoded in the bytes just read.
    return decodeResponseInPlace(std::move(*bytes));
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
    // Watching before the request exists, so no answer can land unseen.
    ResponseWatch watch(folder, response.filename().string());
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
        // The next look comes when the response lands, and 100 ms after this one
        // at the latest, so the longest wait stays 100 looks 100 ms apart.
        if (watch.active())
            watch.wait(lookInterval);
        else
            workspace.sleep(lookInterval);
        if (++reads == responseReads) {
            std::error_code ignored;
            std::filesystem::remove(request, ignored);
            return AgentCommand::failure("The app did not respond. Inspect current state before retrying a change.");
        }
    }
}

} // namespace RequestExchange
