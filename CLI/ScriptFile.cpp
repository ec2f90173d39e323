#include "ScriptFile.h"

#include "FileDescriptor.h"
#include "Utf8Validation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ScriptFileReader {

namespace {

Refusal cannotRead(int error)
{
    return Refusal{std::string("Cannot read script file: ") + std::strerror(error)};
}

} // namespace

std::variant<std::string, Refusal> read(const std::filesystem::path& file, const std::function<void()>& afterEachPiece)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return cannotRead(errno);
    // Only a regular file has a size to believe; for anything else the bounded
    // read below decides.
    if (S_ISREG(status.st_mode) && status.st_size > static_cast<off_t>(maxBytes))
        return Refusal{"Script exceeds 1 MB."};

    // Non-blocking open, so a pipe without a writer cannot hold the run; reads
    // then block as usual.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0)
        return cannotRead(errno);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

    constexpr std::size_t piece = std::size_t{1} << 16;
    std::string bytes(maxBytes + 1, '\0');
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + total, std::min(bytes.size() - total, piece));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return cannotRead(errno);
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
        if (afterEachPiece)
            afterEachPiece();
    }
    // A file written, cut short or replaced meanwhile gave a mix of versions, or
    // a part of one.
    if (!unchangedSince(fd.get(), status, file))
        return Refusal{"Cannot read script file: it changed while it was being read."};
    bytes.resize(total);
    if (total > maxBytes || !Utf8Validation::isValid(bytes))
        return Refusal{"Provide a UTF-8 text file of at most 1 MB."};
    return bytes;
}

} // namespace ScriptFileReader
