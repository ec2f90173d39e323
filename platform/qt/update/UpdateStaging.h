#pragma once

#include "UpdateArchive.h"
#include "UpdateSigningKey.h"

#include <QByteArray>
#include <QString>

#include <atomic>

// What a downloaded archive must be to be installed in place of the application.
struct UpdateStagingRequest {
    QString archivePath;
    // The owner-only folder beside the application that receives the unpacked bundle.
    QString folder;
    // The application folder's name at the archive's top ("Quillory.app").
    QString topLevel;
    QByteArray signature;
    UpdateSigningKey key;
    // What the unpacked bundle's Info.plist must say.
    QString identifier;
    QString version;
    qint64 build = 0;
    UpdateArchive::Limits limits;
};

struct UpdateStagingResult {
    // The unpacked bundle, ready to take the application's place; empty on failure.
    QString bundlePath;
    // The executable inside it, relative to the bundle ("Contents/MacOS/Quillory").
    QString executable;
    QString error;
};

// Checks the archive's Ed25519 signature over all its bytes (read from the file
// in pieces, so memory stays small whatever its size), unpacks it safely
// and checks the unpacked bundle: same identifier, the announced version and
// build, the same signing key, and an executable program. Blocking; for a worker
// thread.
UpdateStagingResult stageUpdate(const UpdateStagingRequest& request, const std::atomic<bool>& stop);
