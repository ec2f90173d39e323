#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The update-signing secret key on disk: the base64 text of libsodium's 64-byte
// Ed25519 secret key and a line break, in a file only its owner can read.
namespace SecretKeyFile {

inline constexpr int secretKeyBytes = 64;

// Creates `path` (which must not exist) owner-only and writes `secretKey` into
// it. Returns an error sentence, empty on success.
QString create(const QString& path, const QByteArray& secretKey);

// Reads the key; refuses a file that is not this user's regular file or that
// others may read. On failure `error` says why.
std::optional<QByteArray> read(const QString& path, QString& error);

// The public key belonging to `secretKey`, as base64 for Info.plist.
QByteArray publicKeyText(const QByteArray& secretKey);

} // namespace SecretKeyFile
