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
//
// Given a forecast of the frame on which something shown next changes, the
// clock sleeps until that frame. Frames left out on purpose still count: they
// are delivered late, in one batch, each a whole frame period long, so reading
// advances exactly as if every frame had come, and only a real gap between
// frames is capped or stops reading. The frames passed so far are delivered
// at once by catchUp(); wake() ends a sleep at the next frame.
class DisplayClock : public QObject {
    Q_OBJECT

public:
    explicit DisplayClock(QObject* parent = nullptr);
    ~DisplayClock() override;

    // What each step calls, with seconds to advance. Main thread, at most once per
    // frame, only while running.
    void setAdvance(std::function<void(double)> advance);
    // The same for a batch: `frames` frames of `seconds` each, at once.
    void setAdvanceFrames(std::function<void(double seconds, int frames)> advance);
    // Asked after every frame: in how many frames of `step` seconds (at least 1)
    // something shown changes next. Without it the clock wakes on every frame.
    void setForecast(std::function<int(double step)> forecast);

    // Resets the timing when the value changes; starts or pauses the frames.
    void setRunning(bool running);
    bool running() const { return running_; }

    // Joins `window` (links: new frame source, resize watching) or, with nullptr,
    // unlinks.
    void setWindow(QWidget* window);
    QWidget* window() const { return window_; }

    // Ends the link and forgets the timing.
    void stop();

    // Delivers the frames left out so far, so that what they advance is there
    // before anything else reads or changes it.
    void catchUp();
    // Ends a sleep: delivers the frames that passed; the next frame comes, and
    // the forecast is asked again.
    void wake();
    // Frames being left out now.
    int sleepingFrames() const { return skipped_; }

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
    void deliver(double seconds, int frames);
    void sleep();
    void liveResizeBoundary(bool inLiveResize);
    void updateSourceActivity();

    std::unique_ptr<FrameSource> source_;
    QPointer<QWidget> window_;
    QTimer* resizeQuiet_ = nullptr;
    DisplayFrameTiming timing_;
    std::function<void(double, int)> advance_;
    std::function<int(double)> forecast_;
    bool running_ = false;
    bool inLiveResize_ = false;
    bool delivering_ = false;
    // Frames after the last one handled that the source leaves out.
    int skipped_ = 0;
};
