#pragma once

// moc cannot parse the standard library's concepts, which this brings in.
#ifndef Q_MOC_RUN
#include "SyncTask.h"
#endif

#include <QObject>

class ScriptCloudSync;

// Runs the sync controller's periodic loop for as long as its owner lives (the
// library window), and cancels it when the owner goes. The loop starts once the
// application is active, so its first pass comes at once rather than a period
// later when the window opens before the desktop has activated it.
class ScriptSyncMonitor : public QObject {
    Q_OBJECT

public:
    ScriptSyncMonitor(ScriptCloudSync& sync, QObject* owner);
    ~ScriptSyncMonitor() override;

    // The loop's task; a finished, empty one until the loop has started.
    const SyncTaskHandle& loop() const { return loop_; }
    bool hasStarted() const { return started_; }

private:
    void start();

    ScriptCloudSync& sync_;
    SyncTaskHandle loop_;
    bool started_ = false;
};
