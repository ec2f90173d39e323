#pragma once

#include <chrono>
#include <functional>

class QObject;

// Runs a call on the main thread once a short delay has passed: a Qt
// single-shot timer in the application; tests fire theirs by hand.
class UpdateDelay {
public:
    virtual ~UpdateDelay();
    // The call is dropped when `context` is destroyed first.
    virtual void after(std::chrono::milliseconds delay, const QObject* context, std::function<void()> call) = 0;

    // The main event loop's timers.
    static UpdateDelay& system();
};
