#pragma once

#include "FrameSource.h"

#include <optional>

// A frame source that fires only when told to: the test seam. Its grid is the
// times it is ticked at; a tick that falls among skipped frames is not sent.
class ManualFrameSource : public FrameSource {
    Q_OBJECT

public:
    using FrameSource::FrameSource;

    void start() override;
    void stop() override;
    bool isActive() const override;

    double period() const override;
    void setPeriod(double seconds) { period_ = seconds; }
    void skip(int frames) override;
    void wake() override;
    double latest() const override;

    // Emits a frame at `timestamp` when active and not left out; returns whether
    // it fired.
    bool tick(double timestamp);
    // Whether frames are being left out now.
    bool skipping() const { return resumeAt_.has_value(); }

private:
    bool active_ = false;
    double period_ = 1.0 / 60.0;
    double latest_ = 0.0;
    std::optional<double> lastSent_;
    std::optional<double> resumeAt_;
};
