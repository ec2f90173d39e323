#include "FrameSource.h"

#include "DisplayLink.h"

namespace {

std::function<std::unique_ptr<FrameSource>()>& factory()
{
    static std::function<std::unique_ptr<FrameSource>()> installed;
    return installed;
}

} // namespace

FrameSource::~FrameSource() = default;

std::unique_ptr<FrameSource> FrameSource::create()
{
    if (const auto& make = factory())
        return make();
    return std::make_unique<DisplayLink>();
}

void FrameSource::setFactory(std::function<std::unique_ptr<FrameSource>()> make)
{
    factory() = std::move(make);
}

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

void ManualFrameSource::skip(int frames)
{
    if (frames <= 0 || !lastSent_) {
        resumeAt_.reset();
        return;
    }
    resumeAt_ = *lastSent_ + (frames + 1) * period_;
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
