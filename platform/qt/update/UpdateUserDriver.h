#pragma once

#include "UpdateFeed.h"

#include <QString>

#include <functional>

// How the user (or an agent acting for them) answers a found or a ready update.
// Other codes may be given; every code but install counts as not installing.
enum class UpdateChoice : int {
    install = 1,
    dismiss = 2,
};

// What the updater knows about the session in which an update was found.
struct UpdateState {
    // The user asked for this check; otherwise it ran on the daily schedule.
    bool userInitiated = false;
};

// Why a check ended without an update to offer, or why the updater failed.
struct UpdateError {
    enum class Kind {
        // The check found nothing newer.
        noUpdate,
        // Fetching, verifying, unpacking or preparing the update failed.
        failed,
    };
    Kind kind = Kind::failed;
    // One sentence for the user.
    QString description;
};

// One-shot operations the updater hands its driver: the first call acts, every
// later call is ignored, and so is a call after the session it belongs to ended.
// The updater acts on them on a later turn of the event loop, never inside the
// driver's own call.
using UpdateReply = std::function<void(UpdateChoice)>;
using UpdateCancellation = std::function<void()>;
using UpdateAcknowledgement = std::function<void()>;

// The updater's user interface: told each step of an update session and answering
// its questions. All on the main thread. A session starts with a user-initiated
// check or with a found update of a scheduled check, and ends with
// dismissUpdateInstallation(), except when the application quits to install.
// Scheduled checks that find nothing, or fail before anything was shown, tell
// the driver nothing.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver();

    // A check the user asked for has started; `cancellation` stops it.
    virtual void showUserInitiatedUpdateCheck(UpdateCancellation cancellation) = 0;
    // A newer release was found. `reply` takes install or dismiss; install of an
    // information-only release counts as dismiss.
    virtual void showUpdateFound(const UpdateItem& update, const UpdateState& state, UpdateReply reply) = 0;
    // A check the user asked for found nothing newer.
    virtual void showUpdateNotFound(const UpdateError& error, UpdateAcknowledgement acknowledgement) = 0;
    // The updater failed; the session ends once the error is acknowledged.
    virtual void showUpdaterError(const UpdateError& error, UpdateAcknowledgement acknowledgement) = 0;
    // Download of the accepted release has started; `cancellation` stops it.
    virtual void showDownloadInitiated(UpdateCancellation cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(qint64 length) = 0;
    virtual void showDownloadDidReceiveData(qint64 length) = 0;
    // The download is complete and is being verified and unpacked.
    virtual void showExtractionStarted() = 0;
    // The release is unpacked and checked. `reply` install quits the application,
    // replaces it and starts the new version; dismiss discards the release.
    virtual void showReadyToInstallAndRelaunch(UpdateReply reply) = 0;
    // Install was chosen; the application is about to quit for it.
    virtual void showInstallingUpdate() = 0;
    // The session has ended: whatever the driver shows for it goes away.
    virtual void dismissUpdateInstallation() = 0;
};
