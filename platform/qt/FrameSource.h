#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// A source of display frames on the main event loop: `frame` carries a monotonic
// timestamp in seconds, on a grid of whole frame periods. Started and stopped by
// its owner; while stopped it does not wake the process. Its owner may also
// leave out frames it knows will show nothing new: those wake nobody either.
class FrameSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~FrameSource() override;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // Seconds between two frames of the grid.
    virtual double period() const = 0;
    // Leaves out the next `frames` frames after the last one sent: the first
    // frame sent again is the one after them. Ended early by wake(), and by stop().
    virtual void skip(int frames) = 0;
    // Sends the next frame of the grid, whatever skip() left out.
    virtual void wake() = 0;
    // The time of the latest frame of the grid that has come, sent or left out.
    virtual double latest() const = 0;

    // A new source of the kind the process uses: a 60-frames-a-second display
    // link, or whatever a test installed with setFactory.
    static std::unique_ptr<FrameSource> create();
    // Tests replace the factory (for instance with ManualFrameSource); an empty
    // function restores the display link.
    static void setFactory(std::function<std::unique_ptr<FrameSource>()> factory);

signals:
    void frame(double timestamp);
};

// A frame source that fires only when told to: the test seam. Its grid is the
// times it is ticked at; a tick that falls among skipped frames is not sent.
class ManualFrameSource : public FrameSource {
    Q_OBJECT

public:
    using FrameSource::FrameSource;

    void start() override;
    void stop() override;
    bool isActive() const override { return active_; }

    double period() const override { return period_; }
    void setPeriod(double seconds) { period_ = seconds; }
    void skip(int frames) override;
    void wake() override { resumeAt_.reset(); }
    double latest() const override { return latest_; }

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
