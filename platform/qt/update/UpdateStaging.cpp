/*
 * Checks a downloaded update archive and turns it into an unpacked bundle that has been checked,
 * returning either the bundle's path and executable or one sentence of error. The archive file
 * goes in pieces through UpdateSigningKey::verify, using a reading callback.
 * UpdateArchive::extract then unpacks it into the request's folder, and HostBundle::at reads the
 * unpacked bundle so its identifier, version, build and signing key can be compared with the
 * request. Each step returns at its first failure, so bundlePath is set only when every check has
 * passed. The stop flag is polled between reads and passed on to extraction.
 */
#include "UpdateStaging.h"

#include "HostBundle.h"
#include "UpdateArchive.h"

#include <QFile>
#include <QFileInfo>

UpdateStagingResult stageUpdate(const UpdateStagingRequest& request, const std::atomic<bool>& stop)
{
    // Every field starts empty, and each failure below sets only error, so callers can test
    // bundlePath or error.
    UpdateStagingResult result;
    {
        // Read in pieces, never mapped or loaded whole: the archive may be far
        // larger than the memory the application should take.
        QFile archive(request.archivePath);
        if (!archive.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("The downloaded update could not be read: %1").arg(archive.errorString());
            return result;
        }
        // verify returns only a bool, so these two flags record why it failed: a stop seen between
        // pieces, or a read error.
        bool stopped = false;
        bool unreadable = false;
        // A stop is checked before each piece, so a long check ends within one read; returning -1
        // makes the check fail.
        const auto readPiece = [&](char* buffer, qint64 capacity) -> qint64 {
            if (stop.load()) {
                stopped = true;
                return -1;
            }
            const qint64 length = archive.read(buffer, capacity);
            // This is reset on every call, so it describes the last read; after a -1 the check
            // gives up, so that last read is the failing one.
            unreadable = length < 0;
            return length;
        };
        // An empty file fails here without verify being called, so readPiece never runs and both
        // flags stay false; it is then reported as not signed.
        const bool valid = archive.size() > 0 && request.key.verify(readPiece, request.signature);
        // A stop also ends the check with -1, so it is tested first and is not reported as a bad
        // signature.
        if (stopped) {
            result.error = UpdateArchive::stoppedMessage;
            return result;
        }
        if (unreadable) {
            result.error = QStringLiteral("The downloaded update could not be read: %1").arg(archive.errorString());
            return result;
        }
        if (!valid) {
            result.error = QStringLiteral("The downloaded update is not signed with this application's update key.");
            return result;
        }
    }

    // The archive file was closed when the block above ended; extract opens it again by its path.
    if (QString failure = UpdateArchive::extract(request.archivePath, request.folder, request.topLevel, stop,
                                                 request.limits);
        !failure.isEmpty()) {
        result.error = failure;
        return result;
    }

    // The unpacked bundle is expected at folder/topLevel, for example "<folder>/Name.app".
    const HostBundle staged = HostBundle::at(request.folder + QLatin1Char('/') + request.topLevel);
    if (!staged.readError.isEmpty()) {
        result.error = QStringLiteral("The downloaded update has no readable Info.plist: %1").arg(staged.readError);
        return result;
    }
    if (staged.identifier != request.identifier) {
        result.error = QStringLiteral("The downloaded update is another application (\"%1\").").arg(staged.identifier);
        return result;
    }
    // The build is compared as text, so build 42 matches only "42"; a plist saying "042" fails.
    if (staged.version != request.version || staged.build != QString::number(request.build)) {
        result.error = QStringLiteral("The downloaded update is version %1 (%2), not the announced %3 (%4).")
                           .arg(staged.version, staged.build, request.version, QString::number(request.build));
        return result;
    }
    // A missing or undecodable key entry gives none and fails in the same way as a different key,
    // so the new bundle must carry exactly the key that signed this archive.
    const auto stagedKey = staged.publicKeyEntry ? UpdateSigningKey::decode(staged.publicKeyEntry->toStdString())
                                                 : std::nullopt;
    if (!stagedKey || *stagedKey != request.key) {
        result.error = QStringLiteral("The downloaded update does not carry this application's update key.");
        return result;
    }
    const QFileInfo executable(staged.executablePath());
    // A name holding '/' is refused because it is appended to Contents/MacOS/ below; the path must
    // also be a file that this user may execute.
    if (staged.executable.isEmpty() || staged.executable.contains(QLatin1Char('/')) || !executable.isFile()
        || !executable.isExecutable()) {
        result.error = QStringLiteral("The downloaded update has no program to start.");
        return result;
    }
    result.bundlePath = staged.path;
    // The path is relative to bundlePath, as UpdateStagingResult describes.
    result.executable = QStringLiteral("Contents/MacOS/") + staged.executable;
    return result;
}
