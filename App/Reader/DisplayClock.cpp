#include "DisplayClock.h"

#include "FrameSource.h"

#include <QEvent>
#include <QTimer>

#include <utility>

namespace {

// The desktop reports no live-resize state; resize events that keep coming mark one.
constexpr std::chrono::milliseconds defaultResizeQuietPeriod{250};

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
    advance_ = std::move(advance);
}

void DisplayClock::setRunning(bool running)
{
    if (running != running_)
        timing_.reset();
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
    resizeQuiet_->stop();
    inLiveResize_ = false;
    if (window_) {
        window_->removeEventFilter(this);
        disconnect(window_, &QObject::destroyed, this, &DisplayClock::stop);
    }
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
    const auto step = timing_.elapsed(timestamp, inLiveResize_ && window_);
    if (step && advance_)
        advance_(*step);
}
