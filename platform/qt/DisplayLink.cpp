#include "DisplayLink.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

timespec toTimespec(std::chrono::nanoseconds value)
{
    timespec result{};
    result.tv_sec = static_cast<time_t>(value.count() / 1'000'000'000);
    result.tv_nsec = static_cast<long>(value.count() % 1'000'000'000);
    return result;
}

} // namespace

// steady_clock is CLOCK_MONOTONIC on Linux, so the kernel timer and the frame
// timestamps share one time line.
DisplayLink::DisplayLink(QObject* parent)
    : FrameSource(parent)
    , timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (timer_ < 0)
        return;
    notifier_ = new QSocketNotifier(timer_, QSocketNotifier::Read, this);
    notifier_->setEnabled(false);
    connect(notifier_, &QSocketNotifier::activated, this, &DisplayLink::expired);
}

DisplayLink::~DisplayLink()
{
    if (notifier_) {
        notifier_->setEnabled(false);
        delete notifier_;
    }
    if (timer_ >= 0)
        ::close(timer_);
}

void DisplayLink::start()
{
    if (active_)
        return;
    active_ = true;
    origin_ = Clock::now();
    lastSent_ = origin_;
    arm(origin_ + framePeriod);
}

double DisplayLink::period() const
{
    return std::chrono::duration<double>(framePeriod).count();
}

void DisplayLink::skip(int frames)
{
    if (!active_)
        return;
    // Re-armed on the same grid: the kernel wakes the process for the first
    // frame after the ones left out, and from then on every frame again.
    arm(lastSent_ + (std::max(frames, 0) + 1) * framePeriod);
}

void DisplayLink::wake()
{
    if (!active_)
        return;
    arm(gridPoint(origin_, Clock::now()) + framePeriod);
}

double DisplayLink::latest() const
{
    const auto at = active_ ? gridPoint(origin_, Clock::now()) : lastSent_;
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

void DisplayLink::stop()
{
    if (!active_)
        return;
    active_ = false;
    if (timer_ < 0)
        return;
    notifier_->setEnabled(false);
    itimerspec off{};
    ::timerfd_settime(timer_, 0, &off, nullptr);
}

void DisplayLink::arm(Clock::time_point first)
{
    if (timer_ < 0)
        return;
    itimerspec spec{};
    spec.it_value = toTimespec(first.time_since_epoch());
    spec.it_interval = toTimespec(framePeriod);
    ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
    notifier_->setEnabled(true);
}

Clock::time_point DisplayLink::gridPoint(Clock::time_point origin, Clock::time_point now)
{
    if (now <= origin)
        return origin;
    const auto frames = (now - origin) / framePeriod;
    return origin + frames * framePeriod;
}

void DisplayLink::expired()
{
    // Reading the count re-arms readiness; several expirations at once mean the
    // loop was held up, and the one frame sent carries the latest grid time.
    std::uint64_t expirations = 0;
    const auto got = ::read(timer_, &expirations, sizeof expirations);
    if (got != static_cast<ssize_t>(sizeof expirations) || !active_)
        return;
    const auto at = gridPoint(origin_, Clock::now());
    lastSent_ = at;
    emit frame(std::chrono::duration<double>(at.time_since_epoch()).count());
}
