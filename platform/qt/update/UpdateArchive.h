#pragma once

#include <QString>

#include <atomic>

// Unpacking of an update archive (ZIP or tar, plain or compressed with gzip,
// bzip2 or xz) into a staging folder. Every entry must lie inside the one folder
// `topLevel` at the archive's top: no absolute or ".." paths, no devices, FIFOs or
// sockets, no hard links, no setuid or setgid bits, and no symbolic link that
// points out of `topLevel` (checked on the names and again on disk once
// everything is written). Blocking; runs on a thread of its own.
namespace UpdateArchive {

// Unpacks `archivePath` into `folder`, an empty folder of this user. Returns an
// error sentence, or an empty text when everything was unpacked and checked.
// Whatever was written stays for the caller to remove. `stop` ends it between
// entries.
QString extract(const QString& archivePath, const QString& folder, const QString& topLevel,
                const std::atomic<bool>& stop);

} // namespace UpdateArchive
