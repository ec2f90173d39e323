#include "FileBytes.h"

#include "FileDescriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace FileBytes {

std::optional<std::string> read(const std::filesystem::path& file, std::size_t limit)
{
    const FileDescriptor fd = openRegularFile(file, O_RDONLY | O_NOFOLLOW);
    if (fd.get() < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) {
            failed = true;
            break;
        }
    }
    if (failed)
        return std::nullopt;
    return bytes;
}

} // namespace FileBytes
