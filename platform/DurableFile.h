#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Owner-only files that survive a crash or a power cut: written to a temporary
// file, flushed, renamed over the target and the folder flushed, so a reader sees
// either the old or the new whole file. No Qt.
namespace DurableFile {

// A failed file operation. what() is a sentence that names the file and the
// system's reason; code() is the errno value.
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message)
        : std::runtime_error(message)
        , code_(code)
    {
    }
    int code() const { return code_; }

private:
    int code_;
};

// Receives a file's new contents in pieces, so a large file never needs to be
// held whole: append to buffer() and call spill() now and then, which writes
// what has gathered once it is large.
class Writer {
public:
    std::string& buffer() { return buffer_; }
    void spill()
    {
        if (buffer_.size() >= spillSize)
            write();
    }

private:
    friend class WriterAccess;
    static constexpr std::size_t spillSize = std::size_t{1} << 20;
    explicit Writer(int fd)
        : fd_(fd)
    {
    }
    void write();
    int fd_;
    std::string buffer_;
};

// Replaces `file` with `bytes` atomically. The temporary file is created beside
// it with `mode`, set again explicitly so the process umask plays no part.
// `beforeRename` runs once the temporary file is written and flushed (a test seam
// for a crash at that moment). Throws Error.
void replace(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600,
             const std::function<void()>& beforeRename = {});

// The same, with the contents produced by `produce` into a Writer.
void replace(const std::filesystem::path& file, const std::function<void(Writer&)>& produce, mode_t mode = 0600,
             const std::function<void()>& beforeRename = {});

// Creates `file` with `bytes` and `mode`; fails with EEXIST rather than touch a
// file of that name. Flushed before it returns. Throws Error.
void createNew(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600);

// Creates `target` (O_EXCL) with the bytes of the regular file `source`, copied
// by the kernel without passing through this process's memory, and flushes it
// unless `flush` is false (a cache that need not survive a crash). Returns the
// number of bytes copied. Throws Error.
std::uintmax_t copyNew(const std::filesystem::path& source, const std::filesystem::path& target, mode_t mode = 0600,
                       bool flush = true);

// A regular file's contents, read through one open file (never following a
// symbolic link in the last component). More than `limit` bytes throws an Error
// with EFBIG, checked on the size and again while reading, so a file that grows
// meanwhile is caught too. A missing file throws an Error with ENOENT; any other
// kind of file (folder, FIFO, device) one with EINVAL.
std::string read(const std::filesystem::path& file, std::size_t limit);

// Creates `folder` and missing folders above it with `mode`, then checks that it
// is a real folder (not a symbolic link) owned by this user. Throws Error: EEXIST
// for something else at that path, EPERM for a folder of another user.
void createPrivateFolder(const std::filesystem::path& folder, mode_t mode = 0700);

// Takes every permission bit outside `allowed` from the regular file or folder at
// `path`, as one made by an older build or copied from elsewhere may be open to
// others. Never through a symbolic link and never another user's; does nothing
// when there is nothing to take or the change fails.
void restrictPermissions(const std::filesystem::path& path, mode_t allowed);

// The name of a temporary file beside `fileName`: a dot, the name and `suffix`,
// the name cut short (at a character's start) so the whole stays within the
// longest name a folder entry may have. A target whose own name is near that
// length still gets a temporary name that can be created.
std::string temporaryName(std::string_view fileName, std::string_view suffix);

// Flushes a folder's entries (after a rename into it). Throws Error.
void syncFolder(const std::filesystem::path& folder);

// "Could not <verb> “<file name>” in “<folder>”: <reason>."
std::string describe(std::string_view verb, const std::filesystem::path& file, int code);

} // namespace DurableFile
