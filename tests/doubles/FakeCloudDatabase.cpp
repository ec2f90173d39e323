#include "FakeCloudDatabase.h"

#include "DurableFile.h"

#include <QFile>

#include <utility>

FakeCloudDatabase::FakeCloudDatabase(QObject* parent)
    : QObject(parent)
{
    for (Call call : {Call::accountStatus, Call::userRecordName, Call::fetchRecord, Call::saveRecord})
        counts_[call] = 0;
}

FakeCloudDatabase::~FakeCloudDatabase() = default;

void FakeCloudDatabase::setAccount(CloudAccountStatus status, std::string userRecordName)
{
    status_ = status;
    userRecordName_ = std::move(userRecordName);
}

void FakeCloudDatabase::changeAccount(CloudAccountStatus status, std::string userRecordName)
{
    bool changed = status != status_ || userRecordName != userRecordName_;
    setAccount(status, std::move(userRecordName));
    if (changed)
        announceAccountChange();
}

void FakeCloudDatabase::failNext(Call call, CloudError error)
{
    failures_[call].push_back(std::move(error));
}

void FakeCloudDatabase::loseNextSaveAnswer()
{
    loseNextSaveAnswer_ = true;
}

void FakeCloudDatabase::holdNext(Call call)
{
    ++holds_[call];
}

void FakeCloudDatabase::releaseHeld()
{
    std::deque<std::function<void()>> calls = std::exchange(held_, {});
    for (auto& work : calls)
        work();
}

void FakeCloudDatabase::beforeNextSave(std::function<void()> writer)
{
    beforeNextSave_ = std::move(writer);
}

std::string FakeCloudDatabase::nextTag()
{
    return "tag-" + std::to_string(++tagCounter_);
}

std::string FakeCloudDatabase::saveAsAnotherWriter(const std::string& recordName, StoredRecord record)
{
    record.changeTag = nextTag();
    std::string tag = record.changeTag;
    records_[recordName] = std::move(record);
    ++savesLanded_;
    return tag;
}

void FakeCloudDatabase::removeRecord(const std::string& recordName)
{
    records_.erase(recordName);
}

const FakeCloudDatabase::StoredRecord* FakeCloudDatabase::storedRecord(const std::string& recordName) const
{
    auto found = records_.find(recordName);
    return found == records_.end() ? nullptr : &found->second;
}

std::optional<CloudError> FakeCloudDatabase::takeFailure(Call call)
{
    auto& queue = failures_[call];
    if (queue.empty())
        return std::nullopt;
    CloudError error = queue.front();
    queue.pop_front();
    return error;
}

void FakeCloudDatabase::deliverLater(std::function<void()> answer)
{
    QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
}

void FakeCloudDatabase::perform(Call call, std::function<void()> work)
{
    ++counts_[call];
    if (holds_[call] > 0) {
        --holds_[call];
        held_.push_back(std::move(work));
        return;
    }
    work();
}

CloudRecord FakeCloudDatabase::recordForCaller(const std::string& recordName, const StoredRecord& stored)
{
    CloudRecord record;
    record.recordType = stored.recordType;
    record.recordName = recordName;
    record.changeTag = stored.changeTag;
    for (const auto& [name, value] : stored.fields) {
        if (const auto* asset = std::get_if<AssetBytes>(&value)) {
            // Each fetch gets its own local copy, as a download would.
            std::filesystem::path file = QFile::encodeName(assets_.path()).toStdString();
            file /= "asset-" + std::to_string(++fileCounter_);
            DurableFile::createNew(file, asset->bytes);
            record.fields.emplace(name, CloudAsset{file});
        } else {
            std::visit(
                [&](const auto& plain) {
                    if constexpr (!std::is_same_v<std::decay_t<decltype(plain)>, AssetBytes>)
                        record.fields.emplace(name, plain);
                },
                value);
        }
    }
    return record;
}

void FakeCloudDatabase::accountStatus(Completion<CloudAccountStatus> done)
{
    perform(Call::accountStatus, [this, done = std::move(done)] {
        if (auto failure = takeFailure(Call::accountStatus))
            return deliverLater([done, error = *failure] { done(error); });
        deliverLater([done, status = status_] { done(status); });
    });
}

void FakeCloudDatabase::fetchUserRecordName(Completion<std::string> done)
{
    perform(Call::userRecordName, [this, done = std::move(done)] {
        std::optional<CloudError> failure = takeFailure(Call::userRecordName);
        if (!failure && status_ != CloudAccountStatus::available)
            failure = CloudError(CloudError::Code::notAuthenticated, "No account is signed in to the test cloud.");
        if (failure)
            return deliverLater([done, error = *failure] { done(error); });
        deliverLater([done, name = userRecordName_] { done(name); });
    });
}

void FakeCloudDatabase::fetchRecord(std::string recordName, Completion<CloudRecord> done)
{
    perform(Call::fetchRecord, [this, recordName = std::move(recordName), done = std::move(done)] {
        if (auto failure = takeFailure(Call::fetchRecord))
            return deliverLater([done, error = *failure] { done(error); });
        auto found = records_.find(recordName);
        if (found == records_.end()) {
            return deliverLater([done, recordName] {
                done(CloudError(CloudError::Code::unknownItem,
                                "The test cloud holds no record \u201C" + recordName + "\u201D."));
            });
        }
        try {
            deliverLater([done, record = recordForCaller(recordName, found->second)] { done(record); });
        } catch (const std::exception& error) {
            deliverLater([done, message = std::string(error.what())] {
                done(CloudError(CloudError::Code::internalError, message));
            });
        }
    });
}

void FakeCloudDatabase::saveRecordIfUnchanged(CloudRecord record, Completion<CloudRecord> done)
{
    perform(Call::saveRecord, [this, record = std::move(record), done = std::move(done)]() mutable {
        if (auto failure = takeFailure(Call::saveRecord))
            return deliverLater([done, error = *failure] { done(error); });
        if (auto writer = std::exchange(beforeNextSave_, {}))
            writer();
        auto found = records_.find(record.recordName);
        std::optional<std::string> current;
        if (found != records_.end())
            current = found->second.changeTag;
        if (current != record.changeTag) {
            return deliverLater([done] {
                done(CloudError(CloudError::Code::serverRecordChanged,
                                "Another computer saved the record in the test cloud first."));
            });
        }
        StoredRecord stored;
        stored.recordType = record.recordType;
        for (const auto& [name, value] : record.fields) {
            if (const auto* asset = std::get_if<CloudAsset>(&value)) {
                try {
                    stored.fields.emplace(name, AssetBytes{DurableFile::read(asset->file, std::size_t{1} << 30)});
                } catch (const DurableFile::Error& error) {
                    return deliverLater([done, message = std::string(error.what())] {
                        done(CloudError(CloudError::Code::invalidArguments, message));
                    });
                }
            } else {
                std::visit(
                    [&](const auto& plain) {
                        if constexpr (!std::is_same_v<std::decay_t<decltype(plain)>, CloudAsset>)
                            stored.fields.emplace(name, plain);
                    },
                    value);
            }
        }
        std::string tag = saveAsAnotherWriter(record.recordName, std::move(stored));
        if (std::exchange(loseNextSaveAnswer_, false)) {
            return deliverLater([done] {
                done(CloudError(CloudError::Code::networkFailure, "The connection to the test cloud was lost."));
            });
        }
        record.changeTag = tag;
        deliverLater([done, record] { done(record); });
    });
}
