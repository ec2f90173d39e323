#pragma once

#include "FrameSource.h"

#include <chrono>

class QSocketNotifier;

// The display link of the desktop build: frames at 60 a second on the main event
// loop, from a monotonic kernel timer armed on an absolute grid, so frames neither
// drift nor bunch up. Each frame carries the grid time it belongs to (steady clock,
// seconds), which keeps steps exact while still showing a loop that was held up.
// The timer is read through a socket notifier, so frames keep coming while a
// modal dialog or a menu runs its own event loop. Stopped, it is disarmed and
// wakes nobody; frames left out by skip() are not timer expirations at all, so
// they wake nobody either.
class DisplayLink : public FrameSource {
    Q_OBJECT

public:
    // The timer counts whole nanoseconds; the grid uses the same period, so the
    // timestamps stay on the kernel's expirations for any length of run.
    static constexpr std::chrono::nanoseconds framePeriod{16'666'667};

    explicit DisplayLink(QObject* parent = nullptr);
    ~DisplayLink() override;

    void start() override;
    void stop() override;
    bool isActive() const override { return active_; }

    double period() const override;
    void skip(int frames) override;
    void wake() override;
    double latest() const override;

    // The last grid point at or before `now` on a grid that starts at `origin`.
    static std::chrono::steady_clock::time_point gridPoint(std::chrono::steady_clock::time_point origin,
                                                           std::chrono::steady_clock::time_point now);

private:
    void expired();
    void arm(std::chrono::steady_clock::time_point first);

    int timer_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::chrono::steady_clock::time_point origin_;
    std::chrono::steady_clock::time_point lastSent_;
    bool active_ = false;
};
