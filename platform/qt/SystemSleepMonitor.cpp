#include "SystemSleepMonitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>

namespace {
// Naming the well-known service makes the bus connection accept the signal only
// from the current owner of that name, so no other peer can fake it.
constexpr const char* loginService = "org.freedesktop.login1";
constexpr const char* loginPath = "/org/freedesktop/login1";
constexpr const char* loginManager = "org.freedesktop.login1.Manager";
} // namespace

SystemSleepMonitor& SystemSleepMonitor::shared()
{
    static QPointer<SystemSleepMonitor> monitor;
    if (!monitor)
        monitor = new SystemSleepMonitor(QCoreApplication::instance());
    return *monitor;
}

SystemSleepMonitor::SystemSleepMonitor(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    listening_ = bus.connect(QLatin1String(loginService), QLatin1String(loginPath), QLatin1String(loginManager),
                             QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void SystemSleepMonitor::prepareForSleep(bool start)
{
    if (start)
        emit aboutToSleep();
}
