#pragma once

#include <QObject>

#include <functional>
#include <memory>

// A source of display frames on the main event loop: `frame` carries a monotonic
// timestamp in seconds. Started and stopped by its owner; while stopped it does
// not wake the process.
class FrameSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~FrameSource() override;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // A new source of the kind the process uses: a 60-frames-a-second display
    // link, or whatever a test installed with setFactory.
    static std::unique_ptr<FrameSource> create();
    // Tests replace the factory (for instance with ManualFrameSource); an empty
    // function restores the display link.
    static void setFactory(std::function<std::unique_ptr<FrameSource>()> factory);

signals:
    void frame(double timestamp);
};

// A frame source that fires only when told to: the test seam.
class ManualFrameSource : public FrameSource {
    Q_OBJECT

public:
    using FrameSource::FrameSource;

    void start() override { active_ = true; }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }

    // Emits a frame at `timestamp` when active; returns whether it fired.
    bool tick(double timestamp);

private:
    bool active_ = false;
};
