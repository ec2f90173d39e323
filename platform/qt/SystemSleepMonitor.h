#pragma once

#include <QObject>

// Tells when the system is about to sleep: logind's PrepareForSleep signal on the
// system bus. Without a system bus (or without logind) it stays silent.
class SystemSleepMonitor : public QObject {
    Q_OBJECT

public:
    // The process's monitor, created on first use and owned by the application
    // object.
    static SystemSleepMonitor& shared();

    // Whether the monitor is connected to logind's signal.
    bool listening() const { return listening_; }

public slots:
    // logind's signal: true before sleeping, false after waking.
    void prepareForSleep(bool start);

signals:
    void aboutToSleep();

private:
    explicit SystemSleepMonitor(QObject* parent);

    bool listening_ = false;
};
