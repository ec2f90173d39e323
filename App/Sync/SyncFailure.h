#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// The sync controller's own failures, one fixed sentence each.
class SyncFailure : public std::exception {
public:
    enum class Case {
        // Cloud use without a provisioned build.
        unavailable,
        // A cloud library or manifest of a newer format.
        unsupportedVersion,
        // Another account, or none, where the sync's own account was.
        accountChanged,
        // No sync location is set up on this computer, so there is no account.
        noLocation,
        // The cloud library is gone or its manifest cannot be found.
        missingAsset,
        // A manifest over the size limit.
        tooLarge,
        // An interrupted sync waits for recovery.
        recoveryRequired,
    };

    explicit SyncFailure(Case kind)
        : kind_(kind)
    {
    }
    Case kind() const { return kind_; }
    const char* what() const noexcept override;
    QString text() const { return QString::fromUtf8(what()); }

private:
    Case kind_;
};

// A sync task was cancelled (the library window that ran it closed) before it
// finished.
class SyncCancelled : public std::runtime_error {
public:
    SyncCancelled()
        : std::runtime_error("The sync was stopped before it finished.")
    {
    }
};

namespace SyncFailureText {
// The sentence the sync status shows for any failure: the controller's own
// text, a cloud error's sentence, a file error naming the file, the store's
// description, or the generic wording for a damaged document.
QString describe(const std::exception_ptr& failure);
} // namespace SyncFailureText
