#include "FileBytes.h"

#include "FileDescriptor.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileBytes {

std::optional<std::string> read(const std::filesystem::path& file, std::size_t limit)
{
    const FileDescriptor fd = openRegularFile(file, O_RDONLY | O_NOFOLLOW);
    if (fd.get() < 0)
        return std::nullopt;
    // Read straight into a buffer of the file's size (and one byte more, to see
    // the end), so a reply of megabytes is neither copied nor moved as it grows.
    struct stat status {};
    std::size_t expected = 0;
    if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        expected = std::min(static_cast<std::size_t>(status.st_size), limit);
    // Files that tell no size (under /proc) start with a page.
    std::string bytes(expected > 0 ? expected + 1 : std::min<std::size_t>(limit + 1, 4096), '\0');
    std::size_t length = 0;
    bool failed = false;
    for (;;) {
        if (length == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, limit + 1));
        const ssize_t n = ::read(fd.get(), bytes.data() + length, bytes.size() - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
        if (length > limit) {
            failed = true;
            break;
        }
    }
    bytes.resize(length);
    if (failed)
        return std::nullopt;
    return bytes;
}

} // namespace FileBytes
