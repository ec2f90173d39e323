#include "RequestExchange.h"

#include "AgentFiles.h"
#include "ResponseWatch.h"

#include <fcntl.h>
#include <unistd.h>

namespace RequestExchange {

namespace {

// Far above any reply the application writes (a script of 1 MB shown whole).
constexpr std::size_t maxResponseSize = 64u << 20;
constexpr std::chrono::milliseconds lookInterval{100};

std::optional<Reply> readResponse(const std::filesystem::path& file, bool wholeText)
{
    FileDescriptor fd = openRegularFile(file, O_RDONLY | O_NOFOLLOW);
    if (fd.get() < 0)
        return std::nullopt;
    if (!wholeText) {
        // A reply of megabytes read whole lands in fresh memory, which costs far
        // more than reading the file twice through a small buffer.
        const ResponseFileCheck check = checkResponseFile(fd.get(), maxResponseSize);
        if (check.form == ResponseFileCheck::Form::unreadable)
            return std::nullopt;
        if (check.form == ResponseFileCheck::Form::application)
            return Reply(std::move(fd), check.output);
        if (::lseek(fd.get(), 0, SEEK_SET) != 0)
            return std::nullopt;
    }
    auto bytes = AgentFiles::readAtMost(fd.get(), maxResponseSize);
    if (!bytes)
        return std::nullopt;
    // Decoded in the bytes just read.
    auto response = decodeResponseInPlace(std::move(*bytes));
    if (!response)
        return std::nullopt;
    return Reply(std::move(*response));
}

} // namespace

Reply send(const std::filesystem::path& connectionFile, const AgentConnection& connection,
           const std::vector<std::string>& words, Workspace& workspace, bool wholeText)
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
        if (auto reply = readResponse(response, wholeText)) {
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
