#include "ScriptFile.h"

#include "FileDescriptor.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString quoted(const QString& path)
{
    return QStringLiteral("\u201C%1\u201D").arg(QFileInfo(path).fileName());
}

QString missing(const QString& path)
{
    return QStringLiteral("The file %1 could not be found.").arg(quoted(path));
}

QString notAllowed(const QString& path)
{
    return QStringLiteral("You don\u2019t have permission to open the file %1.").arg(quoted(path));
}

QString notRegular(const QString& path)
{
    return QStringLiteral("%1 is not a regular file.").arg(quoted(path));
}

QString tooLarge(const QString& path)
{
    return QStringLiteral("The file %1 is too large to open.").arg(quoted(path));
}

QString changed(const QString& path)
{
    return QStringLiteral("The file %1 changed while it was being read. Try again once it is complete.")
        .arg(quoted(path));
}

QString notUtf8(const QString& path)
{
    return QStringLiteral("The file %1 is not UTF-8 text.").arg(quoted(path));
}

QString outOfMemory(const QString& path)
{
    return QStringLiteral("There is not enough memory to open the file %1.").arg(quoted(path));
}

QString failedWith(const QString& path, int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return missing(path);
    case EACCES:
    case EPERM:
        return notAllowed(path);
    case EFBIG:
    case EOVERFLOW:
        return tooLarge(path);
    case ENOMEM:
        return outOfMemory(path);
    default:
        return QStringLiteral("The file %1 could not be read: %2.")
            .arg(quoted(path), QString::fromLocal8Bit(std::strerror(error)));
    }
}

ScriptFileRead failure(QString error)
{
    return {std::nullopt, std::move(error)};
}

} // namespace

ScriptFileRead ScriptFile::read(const QString& path, std::int64_t maximumBytes,
                                const std::function<void()>& afterEachPiece)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    // Checked before opening: opening a pipe for reading waits for a writer.
    if (::stat(native.constData(), &status) != 0)
        return failure(failedWith(path, errno));
    if (!S_ISREG(status.st_mode))
        return failure(notRegular(path));
    if (status.st_size > maximumBytes)
        return failure(tooLarge(path));

    // Checked again on the opened file, in case the name was pointed at something else since.
    const FileDescriptor file = openRegularFile(native.constData(), O_RDONLY, 0, &status);
    if (file.get() < 0)
        return failure(errno == EINVAL ? notRegular(path) : failedWith(path, errno));
    if (status.st_size > maximumBytes)
        return failure(tooLarge(path));

    try {
        QByteArray bytes;
        // Read to the end, in pieces, never beyond the limit: the size may be 0
        // for generated files.
        constexpr qsizetype piece = qsizetype{1} << 20;
        bytes.resize(static_cast<qsizetype>(status.st_size) + 1);
        qsizetype length = 0;
        while (true) {
            if (length == bytes.size()) {
                if (length > maximumBytes)
                    return failure(tooLarge(path));
                qsizetype grown = std::min<qsizetype>(std::max<qsizetype>(length * 2, 64 * 1024),
                                                      static_cast<qsizetype>(maximumBytes) + 1);
                bytes.resize(grown);
            }
            ssize_t got = ::read(file.get(), bytes.data() + length,
                                 static_cast<std::size_t>(std::min(bytes.size() - length, piece)));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return failure(failedWith(path, errno));
            }
            if (got == 0)
                break;
            length += got;
            if (afterEachPiece)
                afterEachPiece();
        }
        if (length > maximumBytes)
            return failure(tooLarge(path));
        // A file written, cut short or replaced meanwhile gave a mix of versions,
        // or a part of one.
        if (!unchangedSince(file.get(), status, native.constData()))
            return failure(changed(path));
        bytes.truncate(length);

        // Stateless: a sequence cut off at the end of the file is an error too.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return failure(notUtf8(path));
        return {ScriptFile(std::move(text)), QString()};
    } catch (const std::bad_alloc&) {
        return failure(outOfMemory(path));
    }
}

std::optional<QString> ScriptFile::write(const QString& path) const
{
    auto failed = [&](const QString& reason) {
        return QStringLiteral("The file %1 could not be saved: %2.").arg(quoted(path), reason);
    };
    // The new file takes the place of what is there by a rename: only a file may
    // be replaced, never a device or a FIFO (nor what a link points at).
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return failed(QStringLiteral("it is not a regular file"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        QString reason = file.errorString();
        file.cancelWriting();
        return failed(reason);
    }
    if (!file.commit())
        return failed(file.errorString());
    return std::nullopt;
}
