#pragma once

#include "CloudError.h"
#include "CloudRecord.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

// The outcome of one cloud call: a value or a CloudError.
template <typename T>
class CloudResult {
public:
    CloudResult(T value)
        : outcome_(std::in_place_index<0>, std::move(value))
    {
    } // NOLINT: a result is built from its value
    CloudResult(CloudError error)
        : outcome_(std::in_place_index<1>, std::move(error))
    {
    } // NOLINT

    bool ok() const { return outcome_.index() == 0; }
    const CloudError& error() const { return std::get<1>(outcome_); }
    // The value, or the error thrown.
    T take()
    {
        if (!ok())
            throw std::get<1>(outcome_);
        return std::move(std::get<0>(outcome_));
    }

private:
    std::variant<T, CloudError> outcome_;
};

// The private cloud database the script sync talks to: the account it belongs to,
// records fetched by name, and saves that succeed only when the server's record
// is still the version this side fetched. Implementations: a folder shared by
// several computers, a WebDAV server, and a hand-driven fake for tests.
//
// Calls are asynchronous, for a network behind them. Each takes a completion that
// is called exactly once, later (never inside the call), on the thread that owns
// the database (the application's main thread), unless the database is destroyed
// first, in which case it is never called. No Qt here: implementations bring
// their own event loop.
class CloudDatabase {
public:
    template <typename T>
    using Completion = std::function<void(CloudResult<T>)>;

    CloudDatabase();
    virtual ~CloudDatabase();
    CloudDatabase(const CloudDatabase&) = delete;
    CloudDatabase& operator=(const CloudDatabase&) = delete;

    // Where the database lives, as the user named it (a folder, an address).
    virtual std::string location() const = 0;

    // Whether an account is available.
    virtual void accountStatus(Completion<CloudAccountStatus> done) = 0;
    // The current account's user record name (notAuthenticated without one).
    virtual void fetchUserRecordName(Completion<std::string> done) = 0;
    // The newest version of the record, with its change tag and local files of
    // its assets, readable at least until the caller's next call; unknownItem when
    // there is none.
    virtual void fetchRecord(std::string recordName, Completion<CloudRecord> done) = 0;
    // Saves `record` as the record's next version, only if the server's newest
    // version still carries `record.changeTag` (or, without a tag, if the server
    // has no such record): otherwise serverRecordChanged. The assets' files are
    // read during the call and must stay until its answer. The answer is the
    // saved record with its new change tag. A save whose answer is lost
    // (networkFailure) may have landed.
    virtual void saveRecordIfUnchanged(CloudRecord record, Completion<CloudRecord> done) = 0;

    // Keeps a handler registered for account changes while it lives.
    class AccountObservation {
    public:
        AccountObservation() = default;
        AccountObservation(AccountObservation&& other) noexcept;
        AccountObservation& operator=(AccountObservation&& other) noexcept;
        ~AccountObservation();

    private:
        friend class CloudDatabase;
        struct Registry;
        AccountObservation(std::weak_ptr<Registry> registry, int id)
            : registry_(std::move(registry))
            , id_(id)
        {
        }
        void reset();
        std::weak_ptr<Registry> registry_;
        int id_ = 0;
    };

    // `handler` runs on the owning thread whenever the account really changes
    // (signed in or out, or another account), never for a failed check.
    AccountObservation observeAccountChanges(std::function<void()> handler);

protected:
    // Implementations call this on the owning thread after a real change.
    void announceAccountChange();

private:
    std::shared_ptr<AccountObservation::Registry> registry_;
};
