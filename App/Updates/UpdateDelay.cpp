/*
 * Supplies the application's delay: one process-wide object whose after() starts a Qt single-shot
 * timer tied to the context object.
 */
#include "UpdateDelay.h"

#include <QTimer>

namespace {

class TimerDelay : public UpdateDelay {
public:
    void after(std::chrono::milliseconds delay, const QObject* context, std::function<void()> call) override
    {
        QTimer::singleShot(delay, context, std::move(call));
    }
};

} // namespace

UpdateDelay::~UpdateDelay() = default;

UpdateDelay& UpdateDelay::system()
{
    static TimerDelay delay;
    return delay;
}
