#include "ScriptSyncMonitor.h"

#include "ScriptCloudSync.h"

#include <QGuiApplication>

ScriptSyncMonitor::ScriptSyncMonitor(ScriptCloudSync& sync, QObject* owner)
    : QObject(owner)
    , sync_(sync)
{
    setObjectName(QStringLiteral("script-sync-monitor"));
    if (sync_.isApplicationActive()) {
        start();
    } else if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && !started_)
                start();
        });
    }
}

ScriptSyncMonitor::~ScriptSyncMonitor()
{
    loop_.cancel();
}

void ScriptSyncMonitor::start()
{
    started_ = true;
    loop_ = sync_.monitor();
}
