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
