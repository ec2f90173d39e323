#include "CloudCall.h"

namespace CloudCalls {

CloudCall<CloudAccountStatus> accountStatus(CloudDatabase& cloud)
{
    return CloudCall<CloudAccountStatus>(
        [&cloud](CloudDatabase::Completion<CloudAccountStatus> done) { cloud.accountStatus(std::move(done)); });
}

CloudCall<std::string> userRecordName(CloudDatabase& cloud)
{
    return CloudCall<std::string>(
        [&cloud](CloudDatabase::Completion<std::string> done) { cloud.fetchUserRecordName(std::move(done)); });
}

CloudCall<CloudRecord> fetchRecord(CloudDatabase& cloud, std::string recordName)
{
    return CloudCall<CloudRecord>(
        [&cloud, recordName = std::move(recordName)](CloudDatabase::Completion<CloudRecord> done) {
            cloud.fetchRecord(recordName, std::move(done));
        });
}

CloudCall<CloudRecord> saveRecordIfUnchanged(CloudDatabase& cloud, CloudRecord record)
{
    return CloudCall<CloudRecord>([&cloud, record = std::move(record)](CloudDatabase::Completion<CloudRecord> done) {
        cloud.saveRecordIfUnchanged(record, std::move(done));
    });
}

} // namespace CloudCalls
