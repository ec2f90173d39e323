#include "ScriptFile.h"

#include "AgentFiles.h"
#include "FileDescriptor.h"
#include "Utf8Validation.h"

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

    auto bytes = AgentFiles::readAtMost(fd.get(), maxBytes, afterEachPiece);
    if (!bytes && errno != EFBIG)
        return cannotRead(errno);
    // A file written, cut short or replaced meanwhile gave a mix of versions, or
    // a part of one.
    if (!unchangedSince(fd.get(), status, file))
        return Refusal{"Cannot read script file: it changed while it was being read."};
    if (!bytes || !Utf8Validation::isValid(*bytes))
        return Refusal{"Provide a UTF-8 text file of at most 1 MB."};
    return std::move(*bytes);
}

} // namespace ScriptFileReader
