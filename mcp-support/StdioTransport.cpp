#include "StdioTransport.h"

#include "JsonRpcMessage.h"
#include "LineFramer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace {

constexpr int retryMilliseconds = 10;

int makeNonBlocking(int fd, const char* name)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::system_error(errno, std::generic_category(),
                                std::string("Could not start the transport on ") + name);
    return flags;
}

void waitFor(int fd, short events)
{
    pollfd watched{fd, events, 0};
    ::poll(&watched, 1, retryMilliseconds);
}

} // namespace

StdioTransport::StdioTransport(int input, int output)
    : input_(input)
    , output_(output)
{
}

StdioTransport::~StdioTransport()
{
    restore();
}

void StdioTransport::start()
{
    inputFlags_ = makeNonBlocking(input_, "standard input");
    try {
        outputFlags_ = makeNonBlocking(output_, "standard output");
    } catch (...) {
        restore();
        throw;
    }
}

void StdioTransport::restore()
{
    // Reverse order: when both descriptors share one open file, the flags read first
    // are the original ones and must be written last.
    if (outputFlags_ >= 0)
        ::fcntl(output_, F_SETFL, outputFlags_);
    if (inputFlags_ >= 0)
        ::fcntl(input_, F_SETFL, inputFlags_);
    inputFlags_ = -1;
    outputFlags_ = -1;
}

void StdioTransport::readUntilEnd(const LineHandler& handle)
{
    LineFramer framer;
    std::array<char, 4096> chunk;
    for (;;) {
        const ssize_t got = ::read(input_, chunk.data(), chunk.size());
        if (got > 0) {
            for (const std::string& line : framer.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got))))
                handle(line);
            continue;
        }
        if (got == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitFor(input_, POLLIN);
            continue;
        }
        return;
    }
}

void StdioTransport::send(const nlohmann::json& message)
{
    std::string line = JsonRpcMessage::text(message);
    line.push_back('\n');
    std::string_view rest = line;
    const std::lock_guard lock(writing_);
    while (!rest.empty()) {
        const ssize_t written = ::write(output_, rest.data(), rest.size());
        if (written >= 0) {
            rest.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitFor(output_, POLLOUT);
            continue;
        }
        return;
    }
}
