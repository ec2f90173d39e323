// The folder database as the application uses it: calls run off the main thread
// and answer later on it, and account changes are announced only when the
// account really changes.
#include "FolderCloudDatabase.h"
#include "DurableFile.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr int generousMs = 30000;

class FolderCloudDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        location = fs::path(directory.path().toStdString()) / "cloud";
        name = FolderCloudStore::setUp(location);
    }

    // Waits for the answer to one account question.
    std::optional<CloudAccountStatus> askStatus(FolderCloudDatabase& database)
    {
        std::optional<CloudAccountStatus> status;
        bool answered = false;
        database.accountStatus([&](CloudResult<CloudAccountStatus> result) {
            answered = true;
            if (result.ok())
                status = result.take();
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, generousMs));
        return status;
    }

    void replaceAccount(const std::string& userRecordName)
    {
        DurableFile::replace(location / "quillory-account.json",
                             "{\"format\":1,\"userRecordName\":\"" + userRecordName + "\"}");
    }

    QTemporaryDir directory;
    fs::path location;
    std::string name;
};

} // namespace

TEST_F(FolderCloudDatabaseTest, AnswersComeLaterOnTheMainThread)
{
    FolderCloudDatabase database(location);
    bool answered = false;
    QThread* answeredOn = nullptr;
    std::optional<std::string> received;
    database.fetchUserRecordName([&](CloudResult<std::string> result) {
        answered = true;
        answeredOn = QThread::currentThread();
        received = result.take();
    });
    EXPECT_FALSE(answered);
    QTRY_VERIFY_WITH_TIMEOUT(answered, generousMs);
    EXPECT_EQ(answeredOn, QThread::currentThread());
    EXPECT_EQ(received, name);
    EXPECT_EQ(database.location(), location.string());

    std::optional<CloudError> error;
    answered = false;
    database.fetchRecord("script-library-v1", [&](CloudResult<CloudRecord> result) {
        answered = true;
        if (!result.ok())
            error = result.error();
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, generousMs);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), CloudError::Code::unknownItem);
}

TEST_F(FolderCloudDatabaseTest, AFetchedRecordsAssetsAreLocalCopies)
{
    FolderCloudDatabase database(location);
    const fs::path upload = fs::path(directory.path().toStdString()) / "upload.json";
    DurableFile::createNew(upload, "{\"version\":1,\"entries\":{}}");
    CloudRecord record;
    record.recordType = "ScriptLibrary";
    record.recordName = "script-library-v1";
    record.fields.emplace("manifest", CloudAsset{upload});
    bool saved = false;
    database.saveRecordIfUnchanged(record, [&](CloudResult<CloudRecord> result) { saved = result.ok(); });
    QTRY_VERIFY_WITH_TIMEOUT(saved, generousMs);

    std::vector<fs::path> files;
    for (int fetch = 0; fetch < 2; ++fetch) {
        std::optional<CloudRecord> fetched;
        database.fetchRecord("script-library-v1", [&](CloudResult<CloudRecord> result) { fetched = result.take(); });
        QTRY_VERIFY_WITH_TIMEOUT(fetched.has_value(), generousMs);
        const CloudFieldValue* manifest = fetched->field("manifest");
        ASSERT_NE(manifest, nullptr);
        const fs::path file = std::get<CloudAsset>(*manifest).file;
        EXPECT_EQ(file.string().rfind(location.string(), 0), std::string::npos) << file;
        EXPECT_EQ(DurableFile::read(file, 100), "{\"version\":1,\"entries\":{}}");
        files.push_back(file);
    }
    // Each fetch's copies last until the next one.
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(files[1]));
}

TEST_F(FolderCloudDatabaseTest, WithoutALocationThereIsNoAccount)
{
    FolderCloudDatabase database(std::nullopt);
    EXPECT_EQ(askStatus(database), CloudAccountStatus::noAccount);
}

TEST_F(FolderCloudDatabaseTest, OnlyARealAccountChangeIsAnnounced)
{
    FolderCloudDatabase database(location);
    int announced = 0;
    auto observation = database.observeAccountChanges([&] { ++announced; });
    EXPECT_EQ(askStatus(database), CloudAccountStatus::available);

    // The same account written again, and an unreachable location, are no change.
    replaceAccount(name);
    EXPECT_EQ(askStatus(database), CloudAccountStatus::available);
    fs::rename(location, location.string() + "-unmounted");
    EXPECT_EQ(askStatus(database), std::nullopt);
    fs::rename(location.string() + "-unmounted", location);
    EXPECT_EQ(askStatus(database), CloudAccountStatus::available);
    QTest::qWait(400);
    EXPECT_EQ(announced, 0);

    // Another account: seen by the folder watch, without a question.
    replaceAccount("_another");
    QTRY_COMPARE_WITH_TIMEOUT(announced, 1, generousMs);
    EXPECT_EQ(askStatus(database), CloudAccountStatus::available);
    EXPECT_EQ(announced, 1);

    // Signed out: the folder emptied.
    fs::remove(location / "quillory-account.json");
    EXPECT_EQ(askStatus(database), CloudAccountStatus::noAccount);
    QTRY_COMPARE_WITH_TIMEOUT(announced, 2, generousMs);
    QTest::qWait(400);
    EXPECT_EQ(announced, 2);
}

TEST_F(FolderCloudDatabaseTest, ADatabaseDestroyedMidCallNeverAnswers)
{
    bool answered = false;
    {
        FolderCloudDatabase database(location);
        CloudRecord record;
        record.recordType = "ScriptLibrary";
        record.recordName = "script-library-v1";
        record.fields.emplace("formatVersion", std::int64_t{1});
        database.saveRecordIfUnchanged(record, [&](CloudResult<CloudRecord>) { answered = true; });
    }
    QTest::qWait(100);
    EXPECT_FALSE(answered);
}
