#pragma once

#include <stdexcept>
#include <string>

// A failure of a cloud database call. The codes keep the numbers that cloud
// services use for them, so "11" and "14" mean the same everywhere; what() is a
// sentence fit to show that names the database's location.
class CloudError : public std::runtime_error {
public:
    enum class Code {
        // Anything not covered below: a damaged or ambiguous store, a local I/O error.
        internalError = 1,
        // The location cannot be reached right now (unmounted, offline).
        networkUnavailable = 3,
        // A call was sent but its answer never came back; it may or may not have landed.
        networkFailure = 4,
        // The location is busy or still receiving data; trying again later may work.
        serviceUnavailable = 6,
        // No account is signed in.
        notAuthenticated = 9,
        // The location refuses this user.
        permissionFailure = 10,
        // No record of that name.
        unknownItem = 11,
        // A request the database cannot carry out as given (a bad record name).
        invalidArguments = 12,
        // The record was saved by someone else since this copy was fetched.
        serverRecordChanged = 14,
    };

    CloudError(Code code, const std::string& message)
        : std::runtime_error(message)
        , code_(code)
    {
    }

    Code code() const { return code_; }
    // Failures that say nothing about the data and may pass by themselves.
    bool isNetworkLike() const
    {
        return code_ == Code::networkUnavailable || code_ == Code::networkFailure || code_ == Code::serviceUnavailable;
    }

private:
    Code code_;
};
