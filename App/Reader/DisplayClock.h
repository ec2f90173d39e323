#pragma once

#include "DisplayFrameTiming.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class FrameSource;
class QTimer;

// Turns display frames into reading steps. Linked while it has a window: the
// frame source runs only while the clock is running, so a stopped clock never
// wakes the process. Resize events on the window mark a live resize until a
// short quiet period passes; the timing resets at both boundaries.
class DisplayClock : public QObject {
    Q_OBJECT

public:
    explicit DisplayClock(QObject* parent = nullptr);
    ~DisplayClock() override;

    // What each step calls, with seconds to advance. Main thread, at most once per
    // frame, only while running.
    void setAdvance(std::function<void(double)> advance);
    // Resets the timing when the value changes; starts or pauses the frames.
    void setRunning(bool running);
    bool running() const { return running_; }

    // Joins `window` (links: new frame source, resize watching) or, with nullptr,
    // unlinks.
    void setWindow(QWidget* window);
    QWidget* window() const { return window_; }

    // Ends the link and forgets the timing.
    void stop();

    bool linked() const { return source_ != nullptr; }
    bool inLiveResize() const { return inLiveResize_; }
    // How long the window must go without a resize event before a live resize
    // counts as ended (250 ms; tests shorten it).
    void setLiveResizeQuietPeriod(std::chrono::milliseconds period);
    // The current frame source (tests drive a ManualFrameSource through it).
    FrameSource* frameSource() const { return source_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void frame(double timestamp);
    void liveResizeBoundary(bool inLiveResize);
    void updateSourceActivity();

    std::unique_ptr<FrameSource> source_;
    QPointer<QWidget> window_;
    QTimer* resizeQuiet_ = nullptr;
    DisplayFrameTiming timing_;
    std::function<void(double)> advance_;
    bool running_ = false;
    bool inLiveResize_ = false;
};
