#include "AgentWindowRequests.h"

#include <QThread>

AgentWindowRequests& AgentWindowRequests::shared()
{
    // Never destroyed: a receiver may still disconnect while the application
    // object is torn down.
    static AgentWindowRequests* const instance = new AgentWindowRequests;
    return *instance;
}

AgentWindowRequests::AgentWindowRequests(QObject* parent)
    : QObject(parent)
{
}

AgentWindowRequests::~AgentWindowRequests() = default;

void AgentWindowRequests::post(const QVariant& object)
{
    // Receivers act on windows, which only the main thread may touch.
    Q_ASSERT(QThread::currentThread() == thread());
    emit posted(object);
}
