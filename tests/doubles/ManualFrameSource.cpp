#include "ManualFrameSource.h"

void ManualFrameSource::start()
{
    if (active_)
        return;
    active_ = true;
    resumeAt_.reset();
}

void ManualFrameSource::stop()
{
    active_ = false;
    resumeAt_.reset();
}

bool ManualFrameSource::isActive() const
{
    return active_;
}

double ManualFrameSource::period() const
{
    return period_;
}

void ManualFrameSource::skip(int frames)
{
    if (frames <= 0 || !lastSent_) {
        resumeAt_.reset();
        return;
    }
    resumeAt_ = *lastSent_ + (frames + 1) * period_;
}

void ManualFrameSource::wake()
{
    resumeAt_.reset();
}

double ManualFrameSource::latest() const
{
    return latest_;
}

bool ManualFrameSource::tick(double timestamp)
{
    latest_ = timestamp;
    if (!active_)
        return false;
    // Half a period of slack: tests tick at rounded times.
    if (resumeAt_ && timestamp < *resumeAt_ - period_ / 2.0)
        return false;
    resumeAt_.reset();
    lastSent_ = timestamp;
    emit frame(timestamp);
    return true;
}
