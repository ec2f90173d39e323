#include "Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>

namespace {

// xdg-open ends once it handed the link over, with status 0 only when a
// program took it. One that is still running then runs the program itself
// (a terminal browser, say): that counts as opened.
constexpr int handOverWaitMs = 10'000;
constexpr int fileManagerWaitMs = 5'000;

class DesktopWorkspace : public Workspace {
public:
    bool open(const QUrl& url) override
    {
        auto* process = new QProcess(QCoreApplication::instance());
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                process->deleteLater();
        });
        const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
        process->start(QStringLiteral("xdg-open"), {target});
        if (!process->waitForStarted(handOverWaitMs))
            return false;
        if (!process->waitForFinished(handOverWaitMs))
            return process->state() != QProcess::NotRunning;
        return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    }

    bool reveal(const std::filesystem::path& file) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
            call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString()} << QString();
            if (bus.call(call, QDBus::Block, fileManagerWaitMs).type() == QDBusMessage::ReplyMessage)
                return true;
        }
        return open(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
    }
};

} // namespace

Workspace::~Workspace() = default;

Workspace& Workspace::system()
{
    static DesktopWorkspace workspace;
    return workspace;
}
