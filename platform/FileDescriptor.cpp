#include "FileDescriptor.h"

#include <fcntl.h>

#include <cerrno>

FileDescriptor openRegularFile(const std::filesystem::path& file, int flags, mode_t mode, struct stat* status)
{
    FileDescriptor fd(::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
    if (fd.get() < 0)
        return fd;
    const auto refuse = [&fd](int code) {
        fd.close();
        errno = code;
        return FileDescriptor();
    };
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return refuse(errno);
    if (!S_ISREG(opened.st_mode))
        return refuse(EINVAL);
    if ((flags & O_NONBLOCK) == 0) {
        const int current = ::fcntl(fd.get(), F_GETFL);
        if (current < 0 || ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK) != 0)
            return refuse(errno);
    }
    if (status != nullptr)
        *status = opened;
    return fd;
}
