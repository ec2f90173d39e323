// The sync folder's documents: the checkpoint's JSON form, the recovery exports,
// the staged upload and the reading of a fetched cloud record's manifest.
#include "SyncFiles.h"
#include "DurableFile.h"
#include "ScriptSyncJson.h"
#include "SyncCheckpoint.h"
#include "SyncFailure.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using Case = SyncFailure::Case;

namespace {

// Builds a distinct id from n. For n = 9 the fixed bytes give the text form the export test
// expects, "00000000-0000-4000-8000-000000000009". Only the last byte varies, so n is taken modulo
// 256 and idNumber(1) equals idNumber(257).
ScriptId idNumber(unsigned n)
{
    ScriptId::Bytes bytes{};
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[15] = static_cast<std::uint8_t>(n);
    return ScriptId(bytes);
}

// A sync value whose id matches idNumber(n); only the id and the body vary, so two values built
// with the same n and body compare equal.
ScriptSyncValue value(unsigned n, std::string body)
{
    return ScriptSyncValue(idNumber(n), "Title", std::move(body), 700'000'000.123456789, std::nullopt, 0, false, true,
                           std::nullopt);
}

// Each test gets a fresh temporary folder, so counts of directory entries start from zero and no
// file of one test reaches another.
class SyncFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        folder = directory.path().toStdString();
    }

    fs::path file(std::string_view name) const { return folder / name; }
    // A fetched record whose manifest asset holds `bytes`.
    CloudRecord fetched(const std::string& bytes, CloudFieldValue formatVersion = std::int64_t{1})
    {
        // Every record built here points at the same "asset" file, which each call replaces. A
        // record built earlier in a test therefore reads the bytes of the latest call.
        DurableFile::replace(file("asset"), bytes);
        CloudRecord record;
        record.recordType = "ScriptLibrary";
        record.recordName = "script-library-v1";
        // The change tag marks the record as saved:
        // ARecordNeverSavedHoldsNoScriptsWhateverItsFields shows that without one, readManifest
        // returns no scripts.
        record.changeTag = "t1";
        record.fields.emplace("formatVersion", std::move(formatVersion));
        record.fields.emplace("manifest", CloudAsset{file("asset")});
        return record;
    }

    QTemporaryDir directory;
    fs::path folder;
};

// Returns the kind of the SyncFailure that work throws; any other exception type passes through to
// the test. If nothing is thrown, the test is marked failed and Case::unavailable is returned.
Case failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const SyncFailure& failure) {
        return failure.kind();
    }
    ADD_FAILURE() << "no sync failure";
    return Case::unavailable;
}

} // namespace

TEST_F(SyncFilesTest, ACheckpointWritesOnlyTheFieldsItHoldsAndReadsBackEqual)
{
    SyncCheckpoint checkpoint;
    // The default checkpoint writes just version, enabled and baseline, in that order; every other
    // field is left out.
    EXPECT_EQ(SyncDocuments::encode(checkpoint), R"({"version":1,"enabled":false,"baseline":{}})");

    ScriptSyncValueMap local{{idNumber(1), value(1, "One")}};
    ScriptSyncEntryMap remote{{idNumber(2), ScriptSyncEntry::tombstone()}};
    checkpoint.enabled = true;
    checkpoint.account = "_user";
    checkpoint.baseline = remote;
    checkpoint.pending = SyncPending{remote, ScriptSyncPlan(local, local, {}, remote, 0)};
    checkpoint.recoveryRequired = false;
    checkpoint.recoveryCopies = local;
    checkpoint.lastSync = 700'000'000.000001;
    // Its maps as the sync values' own JSON form writes them.
    const std::string text = SyncDocuments::encode(checkpoint);
    // Everything before the pending field is compared byte for byte, so account must come between
    // enabled and baseline, and the baseline must be exactly ScriptSyncJson's text. The plan is
    // only checked to appear somewhere.
    EXPECT_EQ(text.substr(0, text.find(",\"pending\"")),
              R"({"version":1,"enabled":true,"account":"_user","baseline":)" + ScriptSyncJson::encode(remote));
    EXPECT_NE(text.find(ScriptSyncJson::encode(checkpoint.pending->plan)), std::string::npos);
    SyncFiles::writeCheckpoint(folder, checkpoint);
    SyncFiles::CheckpointRead read = SyncFiles::readCheckpoint(folder);
    EXPECT_FALSE(read.failure);
    ASSERT_TRUE(read.checkpoint);
    // Equality after the round trip also covers lastSync's microsecond fraction, so that number
    // must survive the JSON form.
    EXPECT_EQ(*read.checkpoint, checkpoint);
    struct stat status {};
    ASSERT_EQ(::stat(file("checkpoint-v1.json").c_str(), &status), 0);
    // The written checkpoint is readable and writable by its owner only.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // Nothing is left behind beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(SyncFilesTest, OnlyAMissingCheckpointMeansTheDefaultOne)
{
    SyncFiles::CheckpointRead missing = SyncFiles::readCheckpoint(folder);
    EXPECT_TRUE(missing.absent);
    EXPECT_FALSE(missing.failure);

    // A link to nothing is not "no checkpoint": it is never followed.
    fs::create_symlink("nowhere.json", file("checkpoint-v1.json"));
    SyncFiles::CheckpointRead dangling = SyncFiles::readCheckpoint(folder);
    // A dangling link is reported as a failure rather than as absent, so it is never read as a
    // fresh default checkpoint.
    EXPECT_FALSE(dangling.absent);
    EXPECT_TRUE(dangling.failure);
    fs::remove(file("checkpoint-v1.json"));

    // A newer version fails with unsupportedVersion, yet the parsed checkpoint is still returned,
    // so the caller can see which version it could not handle.
    DurableFile::replace(file("checkpoint-v1.json"), R"({"version":3,"enabled":true,"baseline":{}})");
    SyncFiles::CheckpointRead newer = SyncFiles::readCheckpoint(folder);
    ASSERT_TRUE(newer.failure);
    EXPECT_EQ(failureOf([&] { std::rethrow_exception(newer.failure); }), Case::unsupportedVersion);
    ASSERT_TRUE(newer.checkpoint);
    EXPECT_EQ(newer.checkpoint->version, 3);
}

TEST_F(SyncFilesTest, ExportsNeverReplaceAFile)
{
    ScriptSyncValueMap library{{idNumber(1), value(1, "One")}};
    const fs::path first = SyncFiles::writeExport(folder, SyncFiles::beforeEnablePrefix, library, idNumber(9));
    // The name is the prefix followed by the id in hyphenated form without braces, so the id alone
    // keeps names apart.
    EXPECT_EQ(first.filename(), "before-enable-00000000-0000-4000-8000-000000000009.json");
    EXPECT_EQ(ScriptSyncJson::decodeValueMap(DurableFile::read(first, 1 << 20)), library);
    try {
        // A second export under the same id fails with EEXIST instead of replacing the first, and
        // the read after it confirms the first file is untouched.
        SyncFiles::writeExport(folder, SyncFiles::beforeEnablePrefix, {}, idNumber(9));
        ADD_FAILURE() << "an export replaced another";
    } catch (const DurableFile::Error& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(ScriptSyncJson::decodeValueMap(DurableFile::read(first, 1 << 20)), library);
    // Random names: two exports in one second are two files.
    SyncFiles::writeExport(folder, SyncFiles::beforeRecoveryPrefix, library, ScriptId::random());
    SyncFiles::writeExport(folder, SyncFiles::beforeRecoveryPrefix, library, ScriptId::random());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

TEST_F(SyncFilesTest, AnUploadOfExactlyTheLimitIsStagedAndOneByteMoreIsNot)
{
    auto entriesOfSize = [](std::size_t bodyBytes) {
        return ScriptSyncEntryMap{{idNumber(1), ScriptSyncEntry(value(1, std::string(bodyBytes, 'x')))}};
    };
    // overhead is the manifest's size with an empty body, so a body of manifestLimit - overhead
    // 'x' characters makes the file exactly manifestLimit bytes. For example, with a limit of 1000
    // and an overhead of 150, 850 characters give 1000 bytes and 851 give 1001.
    const std::size_t overhead = SyncDocuments::encode(SyncManifest{1, entriesOfSize(0)}).size();
    const fs::path staged = SyncFiles::stageOutgoingManifest(folder,
                                                             entriesOfSize(SyncFiles::manifestLimit - overhead));
    EXPECT_EQ(fs::file_size(staged), SyncFiles::manifestLimit);
    EXPECT_EQ(failureOf([&] {
                  SyncFiles::stageOutgoingManifest(folder, entriesOfSize(SyncFiles::manifestLimit - overhead + 1));
              }),
              Case::tooLarge);
    // The refused upload leaves the file staged before it at exactly the limit.
    EXPECT_EQ(fs::file_size(staged), SyncFiles::manifestLimit);
}

TEST_F(SyncFilesTest, ARecordNeverSavedHoldsNoScriptsWhateverItsFields)
{
    // The manifest lists one entry, yet only the presence of the change tag decides whether it is
    // read.
    CloudRecord record = fetched(R"({"version":1,"entries":{"00000000-0000-4000-8000-000000000001":{}}})");
    record.changeTag.reset();
    EXPECT_TRUE(SyncFiles::readManifest(record).empty());
    record.changeTag = "t1";
    EXPECT_EQ(SyncFiles::readManifest(record).size(), 1u);
}

TEST_F(SyncFilesTest, TheRecordsFormatIsCheckedBeforeItsAssetIsLookedAt)
{
    // The asset is deleted before each read, so reaching it would fail some other way; getting
    // unsupportedVersion shows the format field is judged first. The integer 2, the string "1" and
    // the number 0.5 are each refused.
    for (CloudFieldValue format :
         {CloudFieldValue{std::int64_t{2}}, CloudFieldValue{std::string("1")}, CloudFieldValue{0.5}}) {
        CloudRecord record = fetched("not even JSON", format);
        fs::remove(file("asset"));
        EXPECT_EQ(failureOf([&] { SyncFiles::readManifest(record); }), Case::unsupportedVersion);
    }
    CloudRecord unnumbered = fetched("not even JSON");
    unnumbered.fields.erase("formatVersion");
    EXPECT_EQ(failureOf([&] { SyncFiles::readManifest(unnumbered); }), Case::unsupportedVersion);
    // A real number whose whole part is 1 reads as 1.
    EXPECT_TRUE(SyncFiles::readManifest(fetched(R"({"version":1,"entries":{}})", 1.0)).empty());
}

TEST_F(SyncFilesTest, AManifestThatIsNotAnAssetIsMissing)
{
    CloudRecord none = fetched("{}");
    none.fields.erase("manifest");
    EXPECT_EQ(failureOf([&] { SyncFiles::readManifest(none); }), Case::missingAsset);
    CloudRecord text = fetched("{}");
    text.fields["manifest"] = std::string("inline");
    EXPECT_EQ(failureOf([&] { SyncFiles::readManifest(text); }), Case::missingAsset);
    CloudRecord empty = fetched("{}");
    empty.fields["manifest"] = CloudAsset{};
    EXPECT_EQ(failureOf([&] { SyncFiles::readManifest(empty); }), Case::missingAsset);
}

TEST_F(SyncFilesTest, AManifestIsReadUpToTheLimitAndItsOwnVersionChecked)
{
    std::string exact = R"({"version":1,"entries":{}})";
    // Pads the smallest valid manifest with newlines to exactly manifestLimit bytes; JSON ignores
    // the whitespace, so size alone decides between accepted and tooLarge.
    exact.append(SyncFiles::manifestLimit - exact.size(), '\n');
    EXPECT_TRUE(SyncFiles::readManifest(fetched(exact)).empty());
    EXPECT_EQ(failureOf([&] { SyncFiles::readManifest(fetched(exact + "\n")); }), Case::tooLarge);
    // The manifest's own version is checked before its entries, so version 2 with entries that are
    // not a map gives unsupportedVersion, not a parse error.
    EXPECT_EQ(failureOf([&] { SyncFiles::readManifest(fetched(R"({"version":2,"entries":"elsewhere"})")); }),
              Case::unsupportedVersion);
    // A manifest with no version surfaces as the JSON library's exception, not as a SyncFailure.
    EXPECT_THROW(SyncFiles::readManifest(fetched(R"({"entries":{}})")), nlohmann::json::exception);
}

TEST_F(SyncFilesTest, AManifestIsTakenForAKnownMapOnlyWhenItsBytesAreExactlyThatMapsManifest)
{
    const ScriptSyncEntryMap known{{idNumber(1), ScriptSyncEntry(value(1, "Known body"))},
                                   {idNumber(2), ScriptSyncEntry::tombstone()}};
    const std::string exact = SyncDocuments::encode(SyncManifest{1, known});
    // The list holds maps already in memory; when the bytes equal a map's encoding exactly, that
    // map is handed back without decoding.
    const ScriptSyncEntryMap taken = SyncFiles::readManifest(fetched(exact), {&known});
    EXPECT_EQ(taken, known);
    // The very texts of the known map: nothing was decoded.
    EXPECT_EQ(&taken.at(idNumber(1)).script->body.str(), &known.at(idNumber(1)).script->body.str());

    // The same content written differently is decoded, and equal.
    std::string spaced = exact;
    spaced.insert(1, " ");
    // One extra space breaks the exact match, so the file is decoded and only compares equal.
    EXPECT_EQ(SyncFiles::readManifest(fetched(spaced), {&known}), known);

    // One character different, one byte more, one byte less: the file's own content.
    std::string changed = exact;
    changed.replace(changed.find("Known"), 5, "Other");
    // A null entry in the list of known maps is accepted.
    const ScriptSyncEntryMap other = SyncFiles::readManifest(fetched(changed), {&known, nullptr});
    EXPECT_EQ(other.at(idNumber(1)).script->body, ScriptSyncText("Other body"));
    // A trailing space also misses the exact match but still decodes to the same map; dropping the
    // last byte leaves invalid JSON, which throws.
    EXPECT_EQ(SyncFiles::readManifest(fetched(exact + " "), {&known}), known);
    EXPECT_THROW(SyncFiles::readManifest(fetched(exact.substr(0, exact.size() - 1)), {&known}),
                 nlohmann::json::exception);
}
