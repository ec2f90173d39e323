#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array handledSignals{SIGTERM, SIGINT};
// How long the main thread has to take a request up before it ends the process.
constexpr int graceMilliseconds = 500;
// What the watchdog reads besides signal numbers: it is time to stop.
constexpr unsigned char stopWatching = 0;

// [0] is written by the handler, [1] read on the event loop.
int signalPair[2] = {-1, -1};
// [0] is read by the watchdog, [1] written by the handler (and to stop it).
int watchPipe[2] = {-1, -1};
struct sigaction previousActions[handledSignals.size()];
volatile std::sig_atomic_t signalArrived = 0;
std::atomic<bool> takenUp{false};

extern "C" void forwardSignal(int signalNumber)
{
    // Only async-signal-safe calls here; errno belongs to the interrupted code.
    signalArrived = 1;
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPair[0], &byte, 1);
    [[maybe_unused]] const ssize_t watched = ::write(watchPipe[1], &byte, 1);
    errno = savedErrno;
}

// The next byte for the watchdog, waiting until `deadline` (none: for good);
// none when the time ran out.
std::optional<unsigned char> nextByte(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    for (;;) {
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline
                                                                           - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd readable{watchPipe[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, wait);
        if (ready == 0)
            return std::nullopt;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return stopWatching;
        }
        unsigned char byte = 0;
        const ssize_t got = ::read(watchPipe[0], &byte, 1);
        if (got == 1)
            return byte;
        if (got == 0 || (errno != EINTR && errno != EAGAIN))
            return stopWatching;
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (signalPair[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPair) != 0) {
        signalPair[0] = signalPair[1] = -1;
        return;
    }
    signalArrived = 0;
    takenUp = false;
    notifier_ = new QSocketNotifier(signalPair[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    if (::pipe2(watchPipe, O_CLOEXEC | O_NONBLOCK) == 0)
        watchdog_ = std::thread([this] { watch(); });
    else
        watchPipe[0] = watchPipe[1] = -1;

    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(handledSignals[i], &action, &previousActions[i]);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier_)
        return;
    for (std::size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    if (watchdog_.joinable()) {
        [[maybe_unused]] const ssize_t written = ::write(watchPipe[1], &stopWatching, 1);
        watchdog_.join();
        ::close(watchPipe[0]);
        ::close(watchPipe[1]);
        watchPipe[0] = watchPipe[1] = -1;
    }
    delete notifier_;
    notifier_ = nullptr;
    ::close(signalPair[0]);
    ::close(signalPair[1]);
    signalPair[0] = signalPair[1] = -1;
}

bool TerminationSignals::requested() const
{
    const bool arrived = notifier_ != nullptr && signalArrived != 0;
    if (arrived)
        takenUp = true;
    return arrived;
}

void TerminationSignals::readPending()
{
    unsigned char byte = 0;
    while (::read(signalPair[1], &byte, 1) == 1) {
        takenUp = true;
        emit terminationRequested(byte);
    }
}

void TerminationSignals::watch()
{
    // Sleeps until a signal arrives; nothing runs here otherwise.
    for (;;) {
        const std::optional<unsigned char> received = nextByte(std::nullopt);
        if (!received || *received == stopWatching)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds);
        for (std::optional<unsigned char> next; (next = nextByte(deadline));) {
            if (*next == stopWatching)
                return;
        }
        if (takenUp)
            continue;
        // The main thread is held up by work without a loop: the signal's own action.
        ::signal(*received, SIG_DFL);
        ::kill(::getpid(), *received);
        return;
    }
}
