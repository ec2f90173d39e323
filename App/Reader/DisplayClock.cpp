#include "DisplayClock.h"

#include "FrameSource.h"

#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The desktop reports no live-resize state; resize events that keep coming mark one.
constexpr std::chrono::milliseconds defaultResizeQuietPeriod{250};
// A frame this close to its place on the grid came on time.
constexpr double onTime = 1e-6;

// Whole frame periods from `from` to `to`, to the nearest.
double framesBetween(double from, double to, double period)
{
    return std::floor((to - from) / period + 0.5);
}

} // namespace

DisplayClock::DisplayClock(QObject* parent)
    : QObject(parent)
    , resizeQuiet_(new QTimer(this))
{
    resizeQuiet_->setSingleShot(true);
    resizeQuiet_->setInterval(defaultResizeQuietPeriod);
    connect(resizeQuiet_, &QTimer::timeout, this, [this] { liveResizeBoundary(false); });
}

DisplayClock::~DisplayClock()
{
    stop();
}

void DisplayClock::setAdvance(std::function<void(double)> advance)
{
    if (!advance) {
        advance_ = nullptr;
        return;
    }
    advance_ = [advance = std::move(advance)](double seconds, int frames) {
        for (int i = 0; i < frames; ++i)
            advance(seconds);
    };
}

void DisplayClock::setAdvanceFrames(std::function<void(double, int)> advance)
{
    advance_ = std::move(advance);
}

void DisplayClock::setForecast(std::function<int(double)> forecast)
{
    forecast_ = std::move(forecast);
}

void DisplayClock::setRunning(bool running)
{
    if (running != running_) {
        // Frames that passed while it ran still count.
        if (!running)
            catchUp();
        timing_.reset();
        skipped_ = 0;
    }
    running_ = running;
    updateSourceActivity();
}

void DisplayClock::setLiveResizeQuietPeriod(std::chrono::milliseconds period)
{
    resizeQuiet_->setInterval(period);
}

void DisplayClock::setWindow(QWidget* window)
{
    stop();
    window_ = window;
    if (!window)
        return;

    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, &DisplayClock::stop);
    source_ = FrameSource::create();
    connect(source_.get(), &FrameSource::frame, this, &DisplayClock::frame);
    // A stopped clock keeps its source paused rather than torn down.
    updateSourceActivity();
}

void DisplayClock::stop()
{
    source_.reset();
    timing_.reset();
    skipped_ = 0;
    resizeQuiet_->stop();
    inLiveResize_ = false;
    if (window_) {
        window_->removeEventFilter(this);
        disconnect(window_, &QObject::destroyed, this, &DisplayClock::stop);
    }
}

void DisplayClock::catchUp()
{
    if (!running_ || skipped_ <= 0 || !source_ || !timing_.previous || delivering_)
        return;
    const double period = source_->period();
    const double passed = framesBetween(*timing_.previous, source_->latest(), period);
    const int frames = static_cast<int>(std::clamp(passed, 0.0, static_cast<double>(skipped_)));
    if (frames == 0)
        return;
    // The source keeps sleeping until the same frame: it is counted from here on.
    timing_.previous = *timing_.previous + frames * period;
    skipped_ -= frames;
    deliver(period, frames);
}

void DisplayClock::wake()
{
    if (skipped_ <= 0 || !source_ || delivering_)
        return;
    // What passed is read as it was; from the next frame on the forecast is new.
    catchUp();
    skipped_ = 0;
    source_->wake();
}

bool DisplayClock::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize && source_) {
        if (!inLiveResize_)
            liveResizeBoundary(true);
        resizeQuiet_->start();
    }
    return QObject::eventFilter(watched, event);
}

void DisplayClock::liveResizeBoundary(bool inLiveResize)
{
    catchUp();
    if (skipped_ > 0 && source_)
        source_->wake();
    skipped_ = 0;
    inLiveResize_ = inLiveResize;
    timing_.reset();
}

void DisplayClock::updateSourceActivity()
{
    if (!source_)
        return;
    if (running_)
        source_->start();
    else
        source_->stop();
}

void DisplayClock::frame(double timestamp)
{
    if (!running_)
        return;
    const double period = source_->period();
    // The frames left out on purpose since the last one handled came on time;
    // only what lies beyond them is a real gap.
    int leftOut = 0;
    if (skipped_ > 0 && timing_.previous) {
        const double passed = framesBetween(*timing_.previous, timestamp, period) - 1.0;
        leftOut = static_cast<int>(std::clamp(passed, 0.0, static_cast<double>(skipped_)));
        timing_.previous = *timing_.previous + leftOut * period;
    }
    skipped_ = 0;
    const auto step = timing_.elapsed(timestamp, inLiveResize_ && window_);

    const QPointer<DisplayClock> self(this);
    if (leftOut > 0 && step && std::abs(*step - period) < onTime) {
        deliver(period, leftOut + 1);
    } else {
        if (leftOut > 0)
            deliver(period, leftOut);
        if (self && step && running_)
            deliver(*step, 1);
    }
    if (self)
        sleep();
}

void DisplayClock::deliver(double seconds, int frames)
{
    if (!advance_)
        return;
    const QPointer<DisplayClock> self(this);
    delivering_ = true;
    advance_(seconds, frames);
    if (self)
        delivering_ = false;
}

void DisplayClock::sleep()
{
    // A live resize keeps moving the text under the reader's eyes: every frame.
    if (!running_ || !forecast_ || !source_ || !timing_.previous || inLiveResize_)
        return;
    const int frames = forecast_(source_->period());
    if (frames <= 1)
        return;
    skipped_ = frames - 1;
    source_->skip(skipped_);
}
