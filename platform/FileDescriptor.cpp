#include "FileDescriptor.h"

#include <fcntl.h>

#include <cerrno>

FileDescriptor openRegularFile(const std::filesystem::path& file, int flags, mode_t mode, struct stat* status)
{
    // Looked at before it is opened: opening a device or a FIFO can act on it
    // (a FIFO's waiting writer goes on). A link, where none may be followed, is
    // left for the open to refuse.
    struct stat named {};
    const bool follow = (flags & O_NOFOLLOW) == 0;
    const bool seen = (follow ? ::stat(file.c_str(), &named) : ::lstat(file.c_str(), &named)) == 0;
    if (seen && !S_ISREG(named.st_mode) && !S_ISLNK(named.st_mode)) {
        errno = EINVAL;
        return FileDescriptor();
    }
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
    // Still a regular file, and the one looked at (not one put in its place since).
    if (!S_ISREG(opened.st_mode) || (seen && (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)))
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

bool unchangedSince(int fd, const struct stat& before, const std::filesystem::path& path)
{
    struct stat now {};
    struct stat named {};
    if (::fstat(fd, &now) != 0 || ::stat(path.c_str(), &named) != 0)
        return false;
    if (named.st_dev != before.st_dev || named.st_ino != before.st_ino)
        return false;
    if (!S_ISREG(before.st_mode))
        return true;
    // The change time too: a writer can put the modification time back, never that.
    return now.st_size == before.st_size && now.st_mtim.tv_sec == before.st_mtim.tv_sec
           && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec && now.st_ctim.tv_sec == before.st_ctim.tv_sec
           && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}
