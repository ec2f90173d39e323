#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

// Unpacking of an update archive (ZIP or tar, plain or compressed with gzip,
// bzip2 or xz) into a staging folder. Every entry must lie inside the one folder
// `topLevel` at the archive's top: no absolute or ".." paths, no devices, FIFOs or
// sockets, no hard links, no setuid or setgid bits, and no symbolic link that
// points out of `topLevel` (checked on the names and again on disk once
// everything is written). Blocking; runs on a thread of its own.
namespace UpdateArchive {

// How much an archive may unpack to. A release is a handful of files of about a
// hundred megabytes; the limits sit far above that and far below what would fill
// a disk or keep the unpacking busy for long (a small archive can claim
// gigabytes of zeros, or a hundred thousand empty files).
struct Limits {
    // Bytes written for all entries together.
    qint64 totalBytes = 2'000'000'000;
    // Files, folders and links.
    qint64 entries = 20'000;
};

inline const QString stoppedMessage = QStringLiteral("Unpacking the update was stopped.");

// Unpacks `archivePath` into `folder`, an empty folder of this user. Returns an
// error sentence, or an empty text when everything was unpacked and checked.
// Whatever was written stays for the caller to remove. `stop` ends it between
// two blocks of data.
QString extract(const QString& archivePath, const QString& folder, const QString& topLevel,
                const std::atomic<bool>& stop, const Limits& limits = {});

} // namespace UpdateArchive
