#include "AgentFiles.h"

#include "DurableFile.h"
#include "FileDescriptor.h"
#include "ScriptId.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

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

std::error_code writeAtomically(const std::filesystem::path& file, std::string_view bytes, Access access,
                                Existing existing)
{
    const auto lastError = [] { return std::error_code(errno, std::generic_category()); };
    // A dot name that no reader takes for a request, response or connection file.
    const std::filesystem::path temporary = file.parent_path()
                                            / DurableFile::temporaryName(file.filename().string(),
                                                                         "." + randomUuidText() + ".tmp");
    const mode_t mode = access == Access::ownerOnly ? 0600 : 0666;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
    if (!failure && access == Access::ownerOnly && ::fchmod(fd, 0600) != 0)
        failure = lastError();
    // Agent files are not flushed to disk: the rename alone keeps a reader from a
    // partial file, and they live for one exchange (a crash loses the exchange with
    // them, and the application clears leftovers at its next start). A flush cost
    // each round trip a few milliseconds, and tens for a reply of megabytes. A file
    // the user named is kept, so it is on disk before it takes its place.
    if (!failure && access == Access::userDefault && ::fsync(fd) != 0)
        failure = lastError();
    if (::close(fd) != 0 && !failure)
        failure = lastError();
    if (!failure && existing == Existing::replace && ::rename(temporary.c_str(), file.c_str()) != 0)
        failure = lastError();
    if (!failure && existing == Existing::keep
        && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
        // Some file systems cannot refuse to replace in a rename; a hard link can.
        if ((errno != EINVAL && errno != ENOSYS) || ::link(temporary.c_str(), file.c_str()) != 0)
            failure = lastError();
        else
            ::unlink(temporary.c_str());
    }
    if (failure)
        ::unlink(temporary.c_str());
    return failure;
}

std::optional<std::string> readAtMost(int fd, std::size_t limit, const std::function<void()>& afterEachRead)
{
    struct stat status {};
    std::size_t expected = 0;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        expected = std::min(static_cast<std::size_t>(status.st_size), limit);
    // One byte more than expected, to see the end. What tells no size (a pipe, a
    // device, a file under /proc) starts with a page.
    std::string bytes(expected > 0 ? expected + 1 : std::min<std::size_t>(limit + 1, 4096), '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, limit + 1));
        const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
        if (length > limit) {
            errno = EFBIG;
            return std::nullopt;
        }
        if (afterEachRead)
            afterEachRead();
    }
    bytes.resize(length);
    return bytes;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::size_t limit)
{
    const FileDescriptor fd = openRegularFile(file, O_RDONLY | O_NOFOLLOW);
    if (fd.get() < 0)
        return std::nullopt;
    return readAtMost(fd.get(), limit);
}

} // namespace AgentFiles
