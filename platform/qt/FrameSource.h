#pragma once

#include <QObject>

#include <functional>
#include <memory>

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
    // Tests replace the factory with a source they tick by hand; an empty
    // function restores the display link.
    static void setFactory(std::function<std::unique_ptr<FrameSource>()> factory);

signals:
    void frame(double timestamp);
};
