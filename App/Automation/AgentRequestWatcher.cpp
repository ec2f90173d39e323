/*
 * Runs a poll loop on a background thread over the inotify descriptor and an eventfd. The
 * destructor requests the stop, then writes to the eventfd so poll returns at once, and joins the
 * thread before closing either descriptor it reads. Each readable burst is drained, and at most
 * one queued changed() call is posted until the main thread delivers it.
 */
#include "AgentRequestWatcher.h"

#include <QMetaObject>

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

AgentRequestWatcher::AgentRequestWatcher(int inotifyDescriptor, QObject* parent)
    : QObject(parent)
    , inotify_(inotifyDescriptor)
    , wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

AgentRequestWatcher::~AgentRequestWatcher()
{
    thread_.request_stop();
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    if (wake_ >= 0)
        ::close(wake_);
    if (inotify_ >= 0)
        ::close(inotify_);
}

void AgentRequestWatcher::watch(std::stop_token stop)
{
    // Thread names are at most 15 bytes.
    pthread_setname_np(pthread_self(), "agent.requests");
    pollfd watched[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const nfds_t count = wake_ >= 0 ? 2 : 1;
    alignas(8) char events[4096];
    while (!stop.stop_requested()) {
        // Without an eventfd, poll times out every 200 ms so a stop request is still noticed.
        const int ready = ::poll(watched, count, wake_ >= 0 ? -1 : 200);
        if (ready < 0 && errno != EINTR)
            return;
        if (stop.stop_requested())
            return;
        if (ready <= 0 || !(watched[0].revents & POLLIN))
            continue;
        // Drain everything queued; which entry changed does not matter, the main
        // thread lists the folder.
        while (::read(inotify_, events, sizeof events) > 0) {}
        // exchange returns the old value, so only the first event after a delivery posts; the
        // queued lambda clears the flag before emitting, so a later event posts again.
        if (!pending_.exchange(true)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    pending_ = false;
                    emit changed();
                },
                Qt::QueuedConnection);
        }
    }
}
