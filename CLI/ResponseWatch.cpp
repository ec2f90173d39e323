#include "ResponseWatch.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

ResponseWatch::ResponseWatch(const std::filesystem::path& folder, std::string name)
    : name_(std::move(name))
{
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return;
    // The application writes its response under a temporary name and renames it.
    if (::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ResponseWatch::~ResponseWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ResponseWatch::wait(std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable{fd_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            // Nothing to wait on after all: the look comes at its fixed time.
            std::this_thread::sleep_until(deadline);
            return false;
        }
        if (ready <= 0)
            continue;
        for (;;) {
            const ssize_t got = ::read(fd_, events, sizeof events);
            if (got <= 0)
                break;
            bool landed = false;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // Events were dropped: the response may be among them.
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                    landed = true;
                if (event->len > 0 && std::strcmp(event->name, name_.c_str()) == 0)
                    landed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (landed)
                return true;
        }
    }
}
