#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `work` without the rights of the files' owner and returns what it reports.
// A test run as root has every right, so there `work` runs in a child process
// inside a user namespace of its own, where root's rights over the test's files
// do not reach. None when the system offers no such namespace.
inline std::optional<QString> asStranger(const std::function<QString()>& work)
{
    if (::geteuid() != 0)
        return work();
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::unshare(CLONE_NEWUSER) != 0)
            ::_exit(2);
        QByteArray report = work().toUtf8();
        ssize_t written = ::write(channel[1], report.constData(), static_cast<size_t>(report.size()));
        ::_exit(written == report.size() ? 0 : 3);
    }
    ::close(channel[1]);
    QByteArray report;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return QString::fromUtf8(report);
}
