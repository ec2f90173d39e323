#include "UpdateInstaller.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace UpdateInstaller {

namespace {

std::mutex planLock;
std::optional<UpdateInstallPlan> pending;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool renamePath(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

QString install(const UpdateInstallPlan& plan)
{
    const QString previous = plan.stagingFolder + QStringLiteral("/previous.app");
    if (!renamePath(plan.bundlePath, previous)) {
        const int error = errno;
        QDir(plan.stagingFolder).removeRecursively();
        return QStringLiteral("The update could not be installed: %1 could not be moved aside: %2")
            .arg(plan.bundlePath, systemError(error));
    }
    if (!renamePath(plan.stagedBundle, plan.bundlePath)) {
        const int error = errno;
        const bool restored = renamePath(previous, plan.bundlePath);
        if (restored)
            QDir(plan.stagingFolder).removeRecursively();
        return QStringLiteral("The update could not be installed: %1%2")
            .arg(systemError(error),
                 restored ? QString() : QStringLiteral("; the previous version was left in %1").arg(previous));
    }
    // The old version goes with the staging folder; a failure here leaves only
    // a hidden folder behind, which the next run clears.
    QDir(plan.stagingFolder).removeRecursively();
    if (plan.relaunch)
        return launchDetached(plan.bundlePath + QLatin1Char('/') + plan.executable);
    return {};
}

QString launchDetached(const QString& program)
{
    const QByteArray path = QFile::encodeName(program);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null",
                                         descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    char* arguments[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t child = 0;
    const int error = posix_spawn(&child, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return QStringLiteral("The update was installed, but %1 could not be started: %2")
            .arg(program, systemError(error));
    return {};
}

void schedule(UpdateInstallPlan plan)
{
    std::lock_guard lock(planLock);
    pending = std::move(plan);
}

void unschedule()
{
    std::lock_guard lock(planLock);
    pending.reset();
}

std::optional<UpdateInstallPlan> scheduled()
{
    std::lock_guard lock(planLock);
    return pending;
}

QString installScheduled()
{
    std::optional<UpdateInstallPlan> plan;
    {
        std::lock_guard lock(planLock);
        plan.swap(pending);
    }
    return plan ? install(*plan) : QString();
}

} // namespace UpdateInstaller
