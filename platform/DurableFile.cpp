/*
 * Writes files so that a crash leaves either the old or the new whole file. replace fills and
 * flushes a randomly named temporary beside the target, renames it over the target and flushes the
 * folder, while createNew and copyNew create the target itself exclusively. writeNewFile is the
 * shared core: an O_EXCL open, the mode set again, a producer filling a Writer through
 * WriterAccess, then fsync and a checked close, with the half-written file unlinked on any
 * failure. Helpers inside it throw a bare errno int, which it turns into an Error naming the
 * caller's file.
 */
#include "DurableFile.h"

#include "FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace DurableFile {

namespace {

[[noreturn]] void fail(std::string_view verb, const std::filesystem::path& file, int code)
{
    throw Error(code, describe(verb, file, code));
}

void writeAll(int fd, std::string_view bytes)
{
    // write may take fewer bytes than asked, so the rest is sent again; EINTR retries, and other
    // errors are thrown as a bare int for writeNewFile to turn into an Error.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

// Lets this file make Writers and finish them.
class WriterAccess {
public:
    // The closing write sends whatever is left below the spill size, so a producer that appends
    // 300 KB and never spills still has all of it written.
    static void produce(int fd, const std::function<void(Writer&)>& produce)
    {
        Writer writer(fd);
        produce(writer);
        writer.write();
    }
    static int descriptor(const Writer& writer) { return writer.fd_; }
};

void Writer::write()
{
    writeAll(fd_, buffer_);
    buffer_.clear();
}

namespace {

std::string randomTemporaryName(const std::filesystem::path& file)
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix = ".tmp-";
    std::uint64_t bits = generator();
    // Twelve hex digits from the low 48 bits, lowest nibble first: bits ending in 0x3a give a
    // suffix starting ".tmp-a3".
    for (int digit = 0; digit < 12; ++digit) {
        suffix += digits[bits & 15];
        bits >>= 4;
    }
    return temporaryName(file.filename().string(), suffix);
}

// Writes a new file at `path` (O_EXCL) with the produced bytes, the mode and a flush.
void writeNewFile(const std::filesystem::path& path, const std::function<void(Writer&)>& produce, mode_t mode,
                  std::string_view verb, const std::filesystem::path& named, bool flush = true)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0)
        fail(verb, named, errno);
    try {
        // open's mode is cut by the umask; fchmod sets exactly `mode`.
        if (::fchmod(fd.get(), mode) != 0)
            throw errno;
        WriterAccess::produce(fd.get(), produce);
        // copyNew without flush skips only the fsync; the close is still checked, as a delayed
        // write error may surface there.
        if (flush && ::fsync(fd.get()) != 0)
            throw errno;
        if (fd.close() != 0)
            throw errno;
    } catch (int code) {
        ::unlink(path.c_str());
        // The partial file is unlinked first, and the Error names `named`, the caller's file (for
        // replace, the target rather than the temporary).
        fail(verb, named, code);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

std::function<void(Writer&)> allOf(std::string_view bytes)
{
    return [bytes](Writer& writer) { writer.buffer().append(bytes); };
}

} // namespace

std::string describe(std::string_view verb, const std::filesystem::path& file, int code)
{
    std::string text = "Could not ";
    text += verb;
    // For verb "write", file /a/b.txt and ENOENT: Could not write “b.txt” in “/a”: then the
    // system's text for ENOENT.
    text += " \u201C" + file.filename().string() + "\u201D in \u201C" + file.parent_path().string() + "\u201D: ";
    text += std::strerror(code);
    text += ".";
    return text;
}

void replace(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
             const std::function<void()>& beforeRename)
{
    replace(file, allOf(bytes), mode, beforeRename);
}

void replace(const std::filesystem::path& file, const std::function<void(Writer&)>& produce, mode_t mode,
             const std::function<void()>& beforeRename)
{
    const std::filesystem::path temporary = file.parent_path() / randomTemporaryName(file);
    writeNewFile(temporary, produce, mode, "write", file);
    // A throwing seam removes the temporary and propagates, leaving the target untouched.
    if (beforeRename) {
        try {
            beforeRename();
        } catch (...) {
            ::unlink(temporary.c_str());
            throw;
        }
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        fail("write", file, code);
    }
    // Makes the rename durable; if this throws, the new contents are already in place.
    syncFolder(file.parent_path());
}

void createNew(const std::filesystem::path& file, std::string_view bytes, mode_t mode)
{
    // No temporary here: an existing file fails the O_EXCL open with EEXIST, and the folder flush
    // makes the new entry durable.
    writeNewFile(file, allOf(bytes), mode, "create", file);
    syncFolder(file.parent_path());
}

std::uintmax_t copyNew(const std::filesystem::path& source, const std::filesystem::path& target, mode_t mode,
                       bool flush)
{
    FileDescriptor input(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (input.get() < 0)
        fail("read", source, errno);
    struct stat status {};
    if (::fstat(input.get(), &status) != 0)
        fail("read", source, errno);
    if (!S_ISREG(status.st_mode))
        fail("read", source, EINVAL);
    std::uintmax_t copied = 0;
    writeNewFile(
        target,
        [&](Writer& writer) {
            for (;;) {
                // Copies up to 1 GiB per call from each file's current position, looping until a
                // zero count marks the end of the source.
                ssize_t count = ::copy_file_range(input.get(), nullptr, WriterAccess::descriptor(writer), nullptr,
                                                  std::size_t{1} << 30, 0);
                if (count < 0 && errno == EINTR)
                    continue;
                // These errors mean the kernel cannot copy between these two files, so the copy
                // goes on by read and write from wherever the file position stands.
                if (count < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                    // A filesystem that cannot copy for us: through a small buffer.
                    std::string chunk(std::size_t{1} << 20, '\0');
                    for (;;) {
                        ssize_t got = ::read(input.get(), chunk.data(), chunk.size());
                        if (got < 0 && errno == EINTR)
                            continue;
                        if (got < 0)
                            throw errno;
                        if (got == 0)
                            return;
                        writeAll(WriterAccess::descriptor(writer),
                                 std::string_view(chunk.data(), static_cast<std::size_t>(got)));
                        copied += static_cast<std::uintmax_t>(got);
                    }
                }
                if (count < 0)
                    throw errno;
                if (count == 0)
                    return;
                copied += static_cast<std::uintmax_t>(count);
            }
        },
        mode, "create", target, flush);
    if (flush)
        syncFolder(target.parent_path());
    return copied;
}

std::string read(const std::filesystem::path& file, std::size_t limit)
{
    // Non-blocking, so a FIFO put in the file's place cannot stall the open.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        fail("read", file, errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        fail("read", file, errno);
    if (!S_ISREG(status.st_mode))
        fail("read", file, EINVAL);
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > limit)
        fail("read", file, EFBIG);
    std::string bytes;
    // One byte beyond the stat size, so growth is seen: stat 10 with limit 100 gives 11 bytes; if
    // all 11 fill, the buffer grows to min(22, 101).
    bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > limit)
                fail("read", file, EFBIG);
            // Growth stops at limit + 1: filling a buffer of that size proves the file holds more
            // than limit, which the check above then refuses.
            bytes.resize(std::min(bytes.size() * 2, limit + 1));
        }
        ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail("read", file, errno);
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > limit)
        fail("read", file, EFBIG);
    bytes.resize(filled);
    return bytes;
}

void createPrivateFolder(const std::filesystem::path& folder, mode_t mode)
{
    std::filesystem::path built;
    // Each component from the top is made in turn; EEXIST is accepted at every level, so an
    // existing folder passes too, its mode left as it is.
    for (const auto& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST)
            fail("create", built, errno);
    }
    struct stat status {};
    // lstat, so a symbolic link at the last component fails with EEXIST even when it leads to a
    // folder.
    if (::lstat(folder.c_str(), &status) != 0)
        fail("create", folder, errno);
    if (!S_ISDIR(status.st_mode))
        fail("use", folder, EEXIST);
    if (status.st_uid != ::geteuid())
        fail("use", folder, EPERM);
}

void restrictPermissions(const std::filesystem::path& path, mode_t allowed)
{
    // A path descriptor: it needs no read permission (a file only its owner may
    // write is still restricted), opens nothing (a FIFO or a device is only
    // looked at), and pins what was checked. fchmod() refuses such a
    // descriptor; its /proc link changes that same file.
    FileDescriptor fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0)
        return;
    // Only the owner's regular files and folders with bits to take: mode 0644 with allowed 0600
    // has 0044 outside and becomes 0600.
    if ((S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) && status.st_uid == ::geteuid()
        && (status.st_mode & 07777 & ~allowed) != 0) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
        ::chmod(link.c_str(), status.st_mode & 07777 & allowed);
    }
}

std::string temporaryName(std::string_view fileName, std::string_view suffix)
{
    // NAME_MAX of the file systems in use; a longer entry name fails with ENAMETOOLONG.
    constexpr std::size_t longestName = 255;
    // The +1 is the leading dot: the usual 17-character suffix leaves room = 255 - 18 = 237 name
    // bytes, 255 in all.
    const std::size_t room = longestName - std::min(longestName - 1, suffix.size() + 1);
    std::size_t kept = std::min(room, fileName.size());
    // Never split a UTF-8 sequence: step back to the start of a character.
    while (kept > 0 && kept < fileName.size() && (static_cast<unsigned char>(fileName[kept]) & 0xC0) == 0x80)
        --kept;
    std::string name(1, '.');
    name += fileName.substr(0, kept);
    name += suffix;
    return name;
}

void syncFolder(const std::filesystem::path& folder)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        fail("flush", folder, errno);
}

} // namespace DurableFile
