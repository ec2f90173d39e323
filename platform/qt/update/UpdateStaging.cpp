#include "UpdateStaging.h"

#include "HostBundle.h"
#include "UpdateArchive.h"

#include <QFile>
#include <QFileInfo>

UpdateStagingResult stageUpdate(const UpdateStagingRequest& request, const std::atomic<bool>& stop)
{
    UpdateStagingResult result;
    {
        QFile archive(request.archivePath);
        if (!archive.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("The downloaded update could not be read: %1").arg(archive.errorString());
            return result;
        }
        bool valid = false;
        if (archive.size() > 0) {
            const uchar* bytes = archive.map(0, archive.size());
            if (!bytes) {
                result.error = QStringLiteral("The downloaded update could not be read: %1").arg(archive.errorString());
                return result;
            }
            valid = request.key.verify(QByteArrayView(reinterpret_cast<const char*>(bytes), archive.size()),
                                       request.signature);
            archive.unmap(const_cast<uchar*>(bytes));
        }
        if (!valid) {
            result.error = QStringLiteral("The downloaded update is not signed with this application's update key.");
            return result;
        }
    }

    if (QString failure = UpdateArchive::extract(request.archivePath, request.folder, request.topLevel, stop);
        !failure.isEmpty()) {
        result.error = failure;
        return result;
    }

    const HostBundle staged = HostBundle::at(request.folder + QLatin1Char('/') + request.topLevel);
    if (!staged.readError.isEmpty()) {
        result.error = QStringLiteral("The downloaded update has no readable Info.plist: %1").arg(staged.readError);
        return result;
    }
    if (staged.identifier != request.identifier) {
        result.error = QStringLiteral("The downloaded update is another application (\"%1\").").arg(staged.identifier);
        return result;
    }
    if (staged.version != request.version || staged.build != QString::number(request.build)) {
        result.error = QStringLiteral("The downloaded update is version %1 (%2), not the announced %3 (%4).")
                           .arg(staged.version, staged.build, request.version, QString::number(request.build));
        return result;
    }
    const auto stagedKey = staged.publicKeyEntry ? UpdateSigningKey::decode(staged.publicKeyEntry->toStdString())
                                                 : std::nullopt;
    if (!stagedKey || *stagedKey != request.key) {
        result.error = QStringLiteral("The downloaded update does not carry this application's update key.");
        return result;
    }
    const QFileInfo executable(staged.executablePath());
    if (staged.executable.isEmpty() || staged.executable.contains(QLatin1Char('/')) || !executable.isFile()
        || !executable.isExecutable()) {
        result.error = QStringLiteral("The downloaded update has no program to start.");
        return result;
    }
    result.bundlePath = staged.path;
    result.executable = QStringLiteral("Contents/MacOS/") + staged.executable;
    return result;
}
