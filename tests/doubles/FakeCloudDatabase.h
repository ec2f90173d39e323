#pragma once

#include "CloudDatabase.h"

#include <QObject>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

// The hand-driven cloud database for tests: records in memory, answers delivered
// later on the main thread as a real database's are, and the faults a network
// database shows, on request: a call that fails, a save that lands but whose
// answer is lost, another writer that saves first, a call held until released,
// and an account that changes.
class FakeCloudDatabase : public QObject, public CloudDatabase {
    Q_OBJECT

public:
    enum class Call { accountStatus, userRecordName, fetchRecord, saveRecord };

    // The bytes of an asset as the fake keeps them.
    struct AssetBytes {
        std::string bytes;
        friend bool operator==(const AssetBytes&, const AssetBytes&) = default;
    };
    using StoredValue = std::variant<std::int64_t, double, std::string, AssetBytes>;
    struct StoredRecord {
        std::string recordType;
        std::string changeTag;
        std::map<std::string, StoredValue, std::less<>> fields;
    };

    // Starts with an available account "_fake-user" and no records.
    explicit FakeCloudDatabase(QObject* parent = nullptr);
    ~FakeCloudDatabase() override;

    std::string location() const override { return "the test cloud"; }
    void accountStatus(Completion<CloudAccountStatus> done) override;
    void fetchUserRecordName(Completion<std::string> done) override;
    void fetchRecord(std::string recordName, Completion<CloudRecord> done) override;
    void saveRecordIfUnchanged(CloudRecord record, Completion<CloudRecord> done) override;

    // The account, without an announcement.
    void setAccount(CloudAccountStatus status, std::string userRecordName);
    // The account, announced when it differs from the one before.
    void changeAccount(CloudAccountStatus status, std::string userRecordName);

    // The next call of that kind fails with `error` and has no effect.
    void failNext(Call call, CloudError error);
    // The next save lands, but its caller hears a lost connection.
    void loseNextSaveAnswer();
    // The next call of that kind waits, effect and answer, until released.
    void holdNext(Call call);
    bool isHolding() const { return !held_.empty(); }
    // Carries out the held calls, in the order they came.
    void releaseHeld();
    // Runs `writer` right before the next save is checked against the record,
    // where another computer's save would land first.
    void beforeNextSave(std::function<void()> writer);

    // Saves as another computer would, whatever the record's tag; returns the new tag.
    std::string saveAsAnotherWriter(const std::string& recordName, StoredRecord record);
    void removeRecord(const std::string& recordName);
    const StoredRecord* storedRecord(const std::string& recordName) const;

    int callCount(Call call) const { return counts_.at(call); }
    // Saves that changed the stored record, by this side or another writer.
    int savesLanded() const { return savesLanded_; }

private:
    void perform(Call call, std::function<void()> work);
    CloudRecord recordForCaller(const std::string& recordName, const StoredRecord& stored);
    void deliverLater(std::function<void()> answer);
    std::optional<CloudError> takeFailure(Call call);
    std::string nextTag();

    CloudAccountStatus status_ = CloudAccountStatus::available;
    std::string userRecordName_ = "_fake-user";
    std::map<std::string, StoredRecord, std::less<>> records_;
    std::map<Call, std::deque<CloudError>> failures_;
    std::map<Call, int> holds_;
    std::map<Call, int> counts_;
    std::deque<std::function<void()>> held_;
    std::function<void()> beforeNextSave_;
    bool loseNextSaveAnswer_ = false;
    int savesLanded_ = 0;
    int tagCounter_ = 0;
    int fileCounter_ = 0;
    QTemporaryDir assets_;
};
