/*
 * Writes and reads the update-signing secret key as one line of base64 text in an owner-only file,
 * and derives the matching public key text. create opens with O_EXCL so an existing file is never
 * overwritten, then writes, zeroes its copy of the text, and deletes the file when the write or
 * the sync fails. read refuses symlinks, files of another owner, files with any group or other
 * permission bits, and files over 1024 bytes before it decodes anything, then zeroes its buffer.
 */
#include "SecretKeyFile.h"

#include "UpdateSigningKey.h"

#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SecretKeyFile {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString create(const QString& path, const QByteArray& secretKey)
{
    const QByteArray name = QFile::encodeName(path);
    // O_CREAT with O_EXCL fails if the path already exists, O_NOFOLLOW refuses a final symlink,
    // and mode 0600 (narrowed further by the umask) gives group and others no access.
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return QStringLiteral("Could not create %1: %2").arg(path, systemError(errno));
    QByteArray text = encodeBase64(secretKey) + '\n';
    bool written = ::write(descriptor, text.constData(), static_cast<size_t>(text.size())) == text.size();
    // errno is saved here because sodium_memzero and fsync may change it, so the message names the
    // write's failure.
    const int writeError = errno;
    sodium_memzero(text.data(), static_cast<size_t>(text.size()));
    // fsync runs even after a short write; a failure of either one removes the file.
    written = ::fsync(descriptor) == 0 && written;
    ::close(descriptor);
    if (!written) {
        ::unlink(name.constData());
        return QStringLiteral("Could not write %1: %2").arg(path, systemError(writeError));
    }
    return {};
}

std::optional<QByteArray> read(const QString& path, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        error = QStringLiteral("Could not open %1: %2").arg(path, systemError(errno));
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0 || status.st_size > 1024) {
        ::close(descriptor);
        error = QStringLiteral("%1 must be your own small file that only you can read (chmod 600).").arg(path);
        return std::nullopt;
    }
    // One byte larger than the 1024-byte size cap, and the read asks for at most 1024 bytes.
    char buffer[1025];
    const ssize_t length = ::read(descriptor, buffer, sizeof buffer - 1);
    ::close(descriptor);
    // A failed read (-1) or an empty file gives an empty view, which cannot pass the 64-byte size
    // check below.
    std::string_view text(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    auto key = decodeStrictBase64(text, secretKeyBytes + 1);
    sodium_memzero(buffer, sizeof buffer);
    if (!key || key->size() != secretKeyBytes) {
        error = QStringLiteral("%1 does not hold an update-signing secret key.").arg(path);
        return std::nullopt;
    }
    return key;
}

QByteArray publicKeyText(const QByteArray& secretKey)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    // Requires a 64-byte libsodium Ed25519 secret key, whose last 32 bytes are the public key that
    // this call copies out.
    crypto_sign_ed25519_sk_to_pk(publicKey, reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return encodeBase64(QByteArrayView(reinterpret_cast<const char*>(publicKey), sizeof publicKey));
}

} // namespace SecretKeyFile
