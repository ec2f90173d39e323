#include "AgentFiles.h"

#include "ScriptId.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AgentFiles {

std::filesystem::path directory(const std::filesystem::path& applicationSupport)
{
    return applicationSupport / "Quillory" / "AgentControl";
}

std::string randomUuidText()
{
    return ScriptId::random().toString();
}

bool isUuidText(std::string_view text)
{
    return ScriptId::fromString(text).has_value();
}

std::optional<std::string> requestUuid(std::string_view fileName)
{
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || fileName.substr(dot + 1) != requestExtension)
        return std::nullopt;
    const std::string_view stem = fileName.substr(0, dot);
    if (!isUuidText(stem))
        return std::nullopt;
    return std::string(stem);
}

std::error_code writeAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    const auto lastError = [] { return std::error_code(errno, std::generic_category()); };
    // A dot name that no reader takes for a request, response or connection file.
    const std::filesystem::path temporary = file.parent_path()
                                            / ("." + file.filename().string() + "." + randomUuidText() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return lastError();
    std::error_code failure;
    for (std::size_t written = 0; written < bytes.size() && !failure;) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = lastError();
        else
            written += static_cast<std::size_t>(n);
    }
    // The mode is set on the open file: a umask cannot have widened it, and a
    // replaced file keeps no looser bits of its own.
    if (!failure && ::fchmod(fd, 0600) != 0)
        failure = lastError();
    // Not flushed to disk: the rename alone keeps a reader from a partial file, and
    // these files live for one exchange (a crash loses the exchange with them, and
    // the application clears leftovers at its next start). A flush cost each round
    // trip a few milliseconds, and tens for a reply of megabytes.
    if (::close(fd) != 0 && !failure)
        failure = lastError();
    if (!failure && ::rename(temporary.c_str(), file.c_str()) != 0)
        failure = lastError();
    if (failure)
        ::unlink(temporary.c_str());
    return failure;
}

std::optional<std::string> readAtMost(int fd, std::size_t limit)
{
    std::string bytes(limit + 1, '\0');
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    if (total > limit)
        return std::nullopt;
    bytes.resize(total);
    return bytes;
}

} // namespace AgentFiles
