#pragma once

#include "CloudRecord.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The cloud database kept in one folder that several computers reach: a network
// filesystem (NFSv4), a shared disk, or a folder that a file-syncing service
// copies between them. Blocking calls, safe from any thread; FolderCloudDatabase
// runs them off the main thread. No Qt.
//
// The folder holds
//   quillory-account.json                      the account: {"format":1,"userRecordName":…}
//   quillory.lock                              taken (fcntl, per open file) around every save
//   records/<name>/<generation>-<tag>.version  one immutable file per saved version
//   records/<name>/<generation>-<tag>.<field>.asset   its assets, written before it
// The newest version (the head) is the one with the highest generation, then
// tag; its "<generation>-<tag>" is the record's change tag. A save takes the lock,
// checks the head against the caller's tag, writes the assets and then the
// version file (temporary file, flush, rename, folder flush) and lets go. Older
// versions beyond the last few are removed by later saves.
//
// Failures are CloudErrors naming the folder: a missing folder is
// networkUnavailable (not mounted); a version whose asset has not fully arrived,
// or a busy lock, serviceUnavailable; a damaged version, or two different
// versions of the newest generation (two computers saving at once through a
// file-syncing service), internalError — never "no record", so nothing is
// recreated over them.
class FolderCloudStore {
public:
    struct Options {
        // How long a save waits for another saver's lock.
        std::chrono::milliseconds lockTimeout{10000};
        // Generations kept below the newest one; older ones are removed.
        int keptOlderGenerations = 2;
    };

    struct Account {
        CloudAccountStatus status = CloudAccountStatus::noAccount;
        // Present when status is available.
        std::optional<std::string> userRecordName;
        friend bool operator==(const Account&, const Account&) = default;
    };

    static constexpr std::string_view accountFileName = "quillory-account.json";

    // `location`: the folder; none when no location is set up (no account).
    explicit FolderCloudStore(std::optional<std::filesystem::path> location);
    FolderCloudStore(std::optional<std::filesystem::path> location, Options options);

    const std::optional<std::filesystem::path>& location() const { return location_; }

    // No location, or an empty folder: no account. Throws CloudError.
    Account account() const;
    // Throws CloudError (notAuthenticated without an account).
    std::string userRecordName() const;
    // Throws CloudError (unknownItem when the record was never saved). With
    // `copyAssetsInto`, the assets are copied into that folder and the record
    // names the copies, so the caller reads local files and never the shared
    // folder (which may be a slow network share, or lose an old version).
    CloudRecord fetch(std::string_view recordName,
                      const std::optional<std::filesystem::path>& copyAssetsInto = {}) const;
    // Throws CloudError (serverRecordChanged when the tag is not the head's).
    CloudRecord saveIfUnchanged(const CloudRecord& record) const;

    // Makes `folder` a sync location: creates it (owner-only) when missing and
    // writes a new account file, or joins the account already there. A folder
    // that holds other files is refused, and so is a missing folder above it.
    // Returns the user record name. Throws CloudError.
    static std::string setUp(const std::filesystem::path& folder);

private:
    std::optional<std::filesystem::path> location_;
    Options options_;
};
