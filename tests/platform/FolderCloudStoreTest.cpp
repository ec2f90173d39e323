// The folder database: its account, saves that succeed only over the version the
// saver fetched, and the states a shared or synced folder can be found in.
#include "FolderCloudStore.h"
#include "CloudError.h"
#include "DurableFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Code = CloudError::Code;

namespace {

// location is a path inside root that is not yet made, so tests can check each state from a
// missing folder onwards.
class FolderCloudStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "folder-cloud-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        location = root / "cloud";
    }
    void TearDown() override { fs::remove_all(root); }

    // A record of the library's shape, its manifest holding `text`.
    CloudRecord library(const std::string& text, std::optional<std::string> tag = std::nullopt)
    {
        // Each call writes to a new upload-N file, so the assets of records made earlier keep
        // their text, and createNew never meets an existing name.
        const fs::path asset = root / ("upload-" + std::to_string(++uploads));
        DurableFile::createNew(asset, text);
        CloudRecord record;
        record.recordType = "ScriptLibrary";
        record.recordName = "script-library-v1";
        // With no tag, the record is a first save; with a tag, it is a save over the version that
        // tag names.
        record.changeTag = std::move(tag);
        record.fields.emplace("formatVersion", std::int64_t{1});
        record.fields.emplace("manifest", CloudAsset{asset});
        return record;
    }

    fs::path recordFolder() const { return location / "records" / "script-library-v1"; }
    // Returns the names in the record folder ending in suffix, or all names for "". Sorting puts
    // the lowest 16-digit generation prefix first (see front() below).
    std::vector<std::string> files(const std::string& suffix) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(recordFolder())) {
            if (entry.path().filename().string().ends_with(suffix))
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Also checks that each error message contains the location path. If nothing is thrown, it
    // records a failure and returns internalError.
    Code codeOf(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const CloudError& error) {
            EXPECT_NE(std::string(error.what()).find(location.string()), std::string::npos) << error.what();
            return error.code();
        }
        ADD_FAILURE() << "no cloud error";
        return Code::internalError;
    }

    fs::path root;
    fs::path location;
    int uploads = 0;
};

std::string assetText(const CloudRecord& record)
{
    const CloudFieldValue* manifest = record.field("manifest");
    const CloudAsset* asset = manifest ? std::get_if<CloudAsset>(manifest) : nullptr;
    // Assets are read with a limit of 1 MiB, far above any text these tests save.
    return asset ? DurableFile::read(asset->file, 1 << 20) : std::string("(no asset)");
}

std::optional<std::int64_t> integerField(const CloudRecord& record, std::string_view name)
{
    const CloudFieldValue* field = record.field(name);
    const std::int64_t* number = field ? std::get_if<std::int64_t>(field) : nullptr;
    // nullopt covers both a missing field and a field that holds no integer.
    return number ? std::optional(*number) : std::nullopt;
}

mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

} // namespace

TEST_F(FolderCloudStoreTest, TheAccountIsTheFoldersAccountFile)
{
    // Without a location, the result is noAccount and no folder is looked at.
    EXPECT_EQ(FolderCloudStore(std::nullopt).account().status, CloudAccountStatus::noAccount);
    // A location that does not exist yet gives networkUnavailable, not noAccount.
    EXPECT_EQ(codeOf([&] { FolderCloudStore(location).account(); }), Code::networkUnavailable);
    fs::create_directory(location);
    // An empty existing folder reports noAccount, yet asking it for the user record name fails
    // with notAuthenticated.
    EXPECT_EQ(FolderCloudStore(location).account().status, CloudAccountStatus::noAccount);
    EXPECT_EQ(codeOf([&] { FolderCloudStore(location).userRecordName(); }), Code::notAuthenticated);

    const std::string name = FolderCloudStore::setUp(location);
    EXPECT_EQ(name.size(), 33u);
    EXPECT_EQ(FolderCloudStore(location).account(), (FolderCloudStore::Account{CloudAccountStatus::available, name}));
    EXPECT_EQ(FolderCloudStore(location).userRecordName(), name);
    // Joining a location set up before keeps its account.
    EXPECT_EQ(FolderCloudStore::setUp(location), name);
    // The account file is owner-only.
    EXPECT_EQ(modeOf(location / "quillory-account.json"), 0600u);
}

TEST_F(FolderCloudStoreTest, SetUpMakesOnlyTheMissingLastFolderOwnerOnlyAndRefusesOneHoldingOtherFiles)
{
    // Only the last folder is made.
    EXPECT_EQ(codeOf([&] { FolderCloudStore::setUp(location / "deeper"); }), Code::invalidArguments);
    EXPECT_FALSE(fs::exists(location));
    fs::create_directory(location);
    // The parent now exists, so setUp makes just the last folder, and makes it 0700.
    FolderCloudStore::setUp(location / "deeper");
    EXPECT_EQ(modeOf(location / "deeper"), 0700u);

    fs::create_directory(root / "photos");
    DurableFile::createNew(root / "photos" / "holiday.jpg", "jpeg");
    // A folder that already holds unrelated files is refused, and no account file is written into
    // it.
    EXPECT_THROW(FolderCloudStore::setUp(root / "photos"), CloudError);
    EXPECT_FALSE(fs::exists(root / "photos" / "quillory-account.json"));
}

TEST_F(FolderCloudStoreTest, AnAccountFileMissingOrDamagedIsAnErrorNotNoAccount)
{
    fs::create_directory(location);
    // Records arrived through a file-syncing service, the account file not yet.
    fs::create_directories(location / "records");
    // Records without an account file give serviceUnavailable, not noAccount. A truncated account
    // file, written next, gives internalError.
    EXPECT_EQ(codeOf([&] { FolderCloudStore(location).account(); }), Code::serviceUnavailable);
    DurableFile::createNew(location / "quillory-account.json", "{\"format\":1,");
    EXPECT_EQ(codeOf([&] { FolderCloudStore(location).account(); }), Code::internalError);
}

TEST_F(FolderCloudStoreTest, ASavedRecordIsFetchedBackWithItsNewTag)
{
    FolderCloudStore::setUp(location);
    FolderCloudStore store(location);
    // Fetching a record that was never saved gives unknownItem.
    EXPECT_EQ(codeOf([&] { store.fetch("script-library-v1"); }), Code::unknownItem);

    const CloudRecord saved = store.saveIfUnchanged(library("first"));
    ASSERT_TRUE(saved.changeTag);
    const CloudRecord fetched = store.fetch("script-library-v1");
    EXPECT_EQ(fetched.changeTag, saved.changeTag);
    EXPECT_EQ(fetched.recordType, "ScriptLibrary");
    EXPECT_EQ(integerField(fetched, "formatVersion"), 1);
    EXPECT_EQ(assetText(fetched), "first");

    // Fetched with a private folder for its assets: local copies.
    fs::create_directory(root / "cache");
    // Given a cache folder, the fetch places the asset files there (checked below) and returns the
    // same tag.
    const CloudRecord copied = store.fetch("script-library-v1", root / "cache");
    EXPECT_EQ(copied.changeTag, saved.changeTag);
    EXPECT_EQ(assetText(copied), "first");
    const CloudFieldValue* manifest = copied.field("manifest");
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(std::get<CloudAsset>(*manifest).file.parent_path(), root / "cache");

    // Saving over the tag just fetched succeeds and yields a different tag.
    const CloudRecord second = store.saveIfUnchanged(library("second", fetched.changeTag));
    EXPECT_NE(second.changeTag, fetched.changeTag);
    EXPECT_EQ(assetText(store.fetch("script-library-v1")), "second");
    // The record folder is 0700 and every file in it is 0600.
    EXPECT_EQ(modeOf(recordFolder()), 0700u);
    for (const std::string& name : files(""))
        EXPECT_EQ(modeOf(recordFolder() / name), 0600u) << name;
}

TEST_F(FolderCloudStoreTest, ASaveOverAnotherVersionThanTheNewestIsRefused)
{
    FolderCloudStore::setUp(location);
    FolderCloudStore store(location);
    const CloudRecord first = store.saveIfUnchanged(library("first"));
    store.saveIfUnchanged(library("second", first.changeTag));
    // first's tag is no longer the newest once second is saved, and a save with no tag meets an
    // existing record. Both are refused, and "second" stays current.
    EXPECT_EQ(codeOf([&] { store.saveIfUnchanged(library("stale", first.changeTag)); }), Code::serverRecordChanged);
    EXPECT_EQ(codeOf([&] { store.saveIfUnchanged(library("new again")); }), Code::serverRecordChanged);
    EXPECT_EQ(assetText(store.fetch("script-library-v1")), "second");
}

TEST_F(FolderCloudStoreTest, OnlyTheLastGenerationsAreKept)
{
    FolderCloudStore::setUp(location);
    FolderCloudStore store(location);
    std::optional<std::string> tag;
    // Six saves in a row, each over the tag of the one before. Three remaining versions whose
    // oldest starts with generation 4 fit generations 1 to 6, with the newest and two older ones
    // kept.
    for (int round = 0; round < 6; ++round)
        tag = store.saveIfUnchanged(library("round " + std::to_string(round), tag)).changeTag;
    EXPECT_EQ(files(".version").size(), 3u);
    EXPECT_EQ(files(".asset").size(), 3u);
    EXPECT_EQ(files(".version").front().substr(0, 16), "0000000000000004");
    EXPECT_EQ(assetText(store.fetch("script-library-v1")), "round 5");
}

// A parameter holds the test name suffix, a change applied to the record folder given the newest
// tag, and the code the fetch must then fail with.
struct DamagedCase {
    const char* name;
    std::function<void(const fs::path& folder, const std::string& stem)> damage;
    Code expected;
};

class DamagedFolderTest : public FolderCloudStoreTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFolderTest, FetchingFailsWithoutClaimingThereIsNoRecord)
{
    FolderCloudStore::setUp(location);
    FolderCloudStore store(location);
    const CloudRecord first = store.saveIfUnchanged(library("first"));
    const CloudRecord second = store.saveIfUnchanged(library("second", first.changeTag));
    // The newest change tag doubles as the file stem of that version: stem + ".version" and stem +
    // ".manifest.asset".
    GetParam().damage(recordFolder(), *second.changeTag);
    EXPECT_EQ(codeOf([&] { store.fetch("script-library-v1"); }), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFolderTest,
    ::testing::Values(
        DamagedCase{
            "AssetNotArrived",
            [](const fs::path& folder, const std::string& stem) { fs::remove(folder / (stem + ".manifest.asset")); },
            Code::serviceUnavailable},
        DamagedCase{"AssetHalfArrived",
                    [](const fs::path& folder, const std::string& stem) {
                        // An asset cut to 3 bytes gives serviceUnavailable, the same as a missing
                        // one.
                        fs::resize_file(folder / (stem + ".manifest.asset"), 3);
                    },
                    Code::serviceUnavailable},
        DamagedCase{"AssetTooLong",
                    [](const fs::path& folder, const std::string& stem) {
                        // An asset grown to 99 bytes, longer than the 6 bytes of "second", gives
                        // internalError instead.
                        fs::resize_file(folder / (stem + ".manifest.asset"), 99);
                    },
                    Code::internalError},
        DamagedCase{"VersionNotJson",
                    [](const fs::path& folder, const std::string& stem) {
                        DurableFile::replace(folder / (stem + ".version"), "{");
                    },
                    Code::internalError},
        DamagedCase{
            "VersionOfAnotherRecord",
            [](const fs::path& folder, const std::string& stem) {
                // A well-formed version file that names another record gives internalError.
                DurableFile::replace(
                    folder / (stem + ".version"),
                    R"({"format":1,"recordType":"X","recordName":"other","generation":2,"tag":"x","fields":{}})");
            },
            Code::internalError},
        DamagedCase{"TwoNewestVersions",
                    [](const fs::path& folder, const std::string& stem) {
                        // Another computer saved the same generation through a file-syncing service.
                        fs::copy_file(folder / (stem + ".version"),
                                      folder / (stem.substr(0, 17) + std::string(32, 'f') + ".version"));
                    },
                    Code::internalError}),
    [](const ::testing::TestParamInfo<DamagedCase>& param) { return std::string(param.param.name); });

TEST_F(FolderCloudStoreTest, TwoNewestVersionsAlsoStopSaves)
{
    FolderCloudStore::setUp(location);
    FolderCloudStore store(location);
    const CloudRecord first = store.saveIfUnchanged(library("first"));
    const std::string stem = *first.changeTag;
    fs::copy_file(recordFolder() / (stem + ".version"),
                  recordFolder() / (stem.substr(0, 17) + std::string(32, 'f') + ".version"));
    // The save is refused with internalError, and no third version file is written.
    EXPECT_EQ(codeOf([&] { store.saveIfUnchanged(library("second", first.changeTag)); }), Code::internalError);
    EXPECT_EQ(files(".version").size(), 2u);
}

TEST_F(FolderCloudStoreTest, TwoSaversOverOneVersionNeverBothWin)
{
    FolderCloudStore::setUp(location);
    std::optional<std::string> tag = FolderCloudStore(location).saveIfUnchanged(library("start")).changeTag;
    // 40 rounds of two threads saving over the same tag. In each round exactly one must win and
    // the other must get serverRecordChanged.
    for (int round = 0; round < 40; ++round) {
        std::array<CloudRecord, 2> records{library("left", tag), library("right", tag)};
        std::atomic<int> wins{0};
        std::atomic<int> refusals{0};
        std::array<std::optional<std::string>, 2> tags;
        std::vector<std::thread> savers;
        for (int side = 0; side < 2; ++side) {
            savers.emplace_back([&, side] {
                // Each saver opens the folder on its own, as another process would.
                FolderCloudStore store(location);
                try {
                    tags[side] = store.saveIfUnchanged(records[side]).changeTag;
                    ++wins;
                } catch (const CloudError& error) {
                    if (error.code() == Code::serverRecordChanged)
                        ++refusals;
                }
            });
        }
        for (auto& saver : savers)
            saver.join();
        ASSERT_EQ(wins.load(), 1) << "round " << round;
        ASSERT_EQ(refusals.load(), 1) << "round " << round;
        // The next round builds on the winner's tag, which a new store's fetch must return.
        tag = tags[0] ? tags[0] : tags[1];
        EXPECT_EQ(FolderCloudStore(location).fetch("script-library-v1").changeTag, tag);
    }
}

TEST_F(FolderCloudStoreTest, ASaveGivesUpWhenTheLockStaysTaken)
{
    FolderCloudStore::setUp(location);
    // An open file description lock (F_OFD_SETLK) conflicts even with other descriptions in the
    // same process, unlike a classic POSIX record lock, so the store in this process sees the lock
    // as taken.
    const int held = ::open((location / "quillory.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    // A zeroed flock covers the whole file: start 0, length 0, counted from the file's start.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
    FolderCloudStore store(
        location, FolderCloudStore::Options{.lockTimeout = std::chrono::milliseconds(100), .keptOlderGenerations = 2});
    // The held lock gives serviceUnavailable. Once close releases it, the same store saves
    // normally.
    EXPECT_EQ(codeOf([&] { store.saveIfUnchanged(library("blocked")); }), Code::serviceUnavailable);
    ::close(held);
    EXPECT_TRUE(store.saveIfUnchanged(library("free")).changeTag);
}

// Anyone who can write to the shared folder can put a FIFO in the lock's place;
// a save must stop with a sentence, not wait on it or lock it.
TEST_F(FolderCloudStoreTest, ALockThatIsNoFileStopsTheSave)
{
    FolderCloudStore::setUp(location);
    ASSERT_EQ(::mkfifo((location / "quillory.lock").c_str(), 0600), 0);
    // A FIFO in the lock's place gives internalError, and the next line checks that the FIFO is
    // left where it was.
    EXPECT_EQ(codeOf([&] { FolderCloudStore(location).saveIfUnchanged(library("held")); }), Code::internalError);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(location / "quillory.lock")));
}

TEST_F(FolderCloudStoreTest, RecordAndFieldNamesCannotLeaveTheFolder)
{
    FolderCloudStore::setUp(location);
    FolderCloudStore store(location);
    // Names holding "../" are refused for fetching, and for saving both record and field names.
    // Nothing may appear outside the folder.
    EXPECT_EQ(codeOf([&] { store.fetch("../escape"); }), Code::invalidArguments);
    CloudRecord record = library("x");
    record.recordName = "../../escape";
    EXPECT_THROW(store.saveIfUnchanged(record), CloudError);
    CloudRecord field = library("x");
    field.fields.emplace("../x", std::int64_t{1});
    EXPECT_THROW(store.saveIfUnchanged(field), CloudError);
    EXPECT_FALSE(fs::exists(root / "escape"));
}
