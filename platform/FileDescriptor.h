#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

// Owns an open file descriptor and closes it on every path out. A negative
// descriptor (a failed open) is held as is and never closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : fd_(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }
    // Hands the descriptor over to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }

    // Closes now, reporting the error a delayed write may surface only here.
    int close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Opens `file` with `flags` (O_CLOEXEC and O_NOCTTY are added; add O_NOFOLLOW
// where a link must not be followed) and keeps it only when it is a regular
// file: anything else found at the path is refused without being opened. The
// open itself is non-blocking, as a FIFO or a device put in a file's place
// meanwhile would otherwise hold it, or every read after it, for good; the
// descriptor returned blocks as usual. On failure the descriptor is negative and
// errno tells why: EINVAL for anything but a regular file. `status` receives
// the opened file's status.
FileDescriptor openRegularFile(const std::filesystem::path& file, int flags, mode_t mode = 0,
                               struct stat* status = nullptr);

// Whether `path` still names the file open at `fd`, with the size, modification
// and change times `before` (its status when opened) gave: a file cut short,
// grown, rewritten or replaced while it was read fails. Only the identity is
// compared for what is not a regular file (a pipe has no size to keep).
bool unchangedSince(int fd, const struct stat& before, const std::filesystem::path& path);
