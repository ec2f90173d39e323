// The sync controller over the WebDAV database and a real Apache mod_dav server
// on loopback: computers converge, conflicting edits survive, racing saves
// merge on the next pass, a pass makes a few requests whatever the library's
// size, and bad credentials end in clear statuses that never show the password.
// A scripted server stands in where Apache cannot be made to lose an answer.
#include "DavServerFixture.h"
#include "Defaults.h"
#include "LoopbackHttpStub.h"
#include "SyncCheckpoint.h"
#include "SyncCredentials.h"
#include "SyncTestSupport.h"
#include "WebDavCloudDatabase.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <utility>

namespace fs = std::filesystem;
using SyncTestSupport::SyncSide;

namespace {

const QString upToDate = QStringLiteral("Scripts are up to date.");
const QString mergedWithCopies = QStringLiteral("Scripts synced. Conflicting edits were kept as recovered scripts.");
const QString otherWriter = QStringLiteral("Another computer saved changes. Sync will merge them on its next attempt.");

// Passes every call on, but holds saves until released, so two computers can be
// made to save against the same fetched record.
class SaveGate : public CloudDatabase {
public:
    explicit SaveGate(CloudDatabase& target)
        : target_(target)
    {
    }
    std::string location() const override { return target_.location(); }
    void accountStatus(Completion<CloudAccountStatus> done) override { target_.accountStatus(std::move(done)); }
    void fetchUserRecordName(Completion<std::string> done) override { target_.fetchUserRecordName(std::move(done)); }
    void fetchRecord(std::string name, Completion<CloudRecord> done) override
    {
        target_.fetchRecord(std::move(name), std::move(done));
    }
    void saveRecordIfUnchanged(CloudRecord record, Completion<CloudRecord> done) override
    {
        held_.push_back([this, record = std::move(record), done = std::move(done)] {
            target_.saveRecordIfUnchanged(record, done);
        });
    }
    bool holding() const { return !held_.empty(); }
    void release()
    {
        for (auto& save : std::exchange(held_, {}))
            save();
    }

private:
    CloudDatabase& target_;
    std::vector<std::function<void()>> held_;
};

class WebDavSyncTest : public DavServerFixture {
protected:
    WebDavSyncTest()
        : DavServerFixture(QStringLiteral("quillory"))
    {
    }

    void SetUp() override
    {
        DavServerFixture::SetUp();
        if (!ready())
            return;
        std::optional<CloudResult<std::string>> made;
        WebDavCloudDatabase::setUp(
            collection, credentials, [&](CloudResult<std::string> result) { made.emplace(std::move(result)); },
            WebDavCloudDatabase::Options{});
        ASSERT_TRUE(QTest::qWaitFor([&] { return made.has_value(); }, SyncTestSupport::generousMs));
        ASSERT_TRUE(made->ok()) << made->error().what();
        first = std::make_unique<WebDavCloudDatabase>(collection, credentialsFile);
        second = std::make_unique<WebDavCloudDatabase>(collection, credentialsFile);
    }

    std::unique_ptr<WebDavCloudDatabase> first;
    std::unique_ptr<WebDavCloudDatabase> second;
};

} // namespace

TEST_F(WebDavSyncTest, TwoComputersConvergeAndKeepBothSidesOfAConflict)
{
    SyncSide a(*first);
    SyncSide b(*second);
    a.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    a.add(QStringLiteral("Closing"), QStringLiteral("Good night."));
    a.enable();
    a.syncNow();
    EXPECT_EQ(a.sync().status(), upToDate);
    b.enable();
    b.syncNow();
    EXPECT_EQ(b.sync().status(), upToDate);
    EXPECT_EQ(b.library(), a.library());

    // One script edited on both computers: the second to sync keeps the other's as a copy.
    a.edit(QStringLiteral("Opening"), QStringLiteral("Welcome, friends."));
    a.syncNow();
    b.edit(QStringLiteral("Opening"), QStringLiteral("Welcome back."));
    b.syncNow();
    EXPECT_EQ(b.sync().status(), mergedWithCopies);
    a.syncNow();
    EXPECT_EQ(a.library(), b.library());
    EXPECT_EQ(a.library().count(QStringLiteral("Opening"))
                  + a.library().count(QStringLiteral("Opening (Recovered copy)")),
              2u);
    std::multiset<QString> bodies;
    for (const auto& [title, body] : a.library())
        bodies.insert(body);
    EXPECT_EQ(bodies.count(QStringLiteral("Welcome, friends.")), 1u);
    EXPECT_EQ(bodies.count(QStringLiteral("Welcome back.")), 1u);
}

TEST_F(WebDavSyncTest, RacingSavesMergeOnTheNextPass)
{
    SaveGate gateA(*first);
    SaveGate gateB(*second);
    SyncSide a(gateA);
    SyncSide b(gateB);
    a.enable();
    b.enable();
    a.syncNow();
    gateA.release();
    b.syncNow();
    for (int round = 0; round < 3; ++round) {
        a.add(QStringLiteral("From A %1").arg(round), QStringLiteral("a"));
        b.add(QStringLiteral("From B %1").arg(round), QStringLiteral("b"));
        const SyncTaskHandle passA = a.sync().syncNow();
        const SyncTaskHandle passB = b.sync().syncNow();
        // Both fetched the same record before either saves.
        ASSERT_TRUE(QTest::qWaitFor([&] { return gateA.holding() && gateB.holding(); }, SyncTestSupport::generousMs));
        gateA.release();
        gateB.release();
        a.run(passA);
        b.run(passB);
        const QStringList statuses{a.sync().status(), b.sync().status()};
        EXPECT_EQ(statuses.count(otherWriter), 1) << statuses.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(statuses.count(upToDate), 1) << statuses.join(QStringLiteral(" | ")).toStdString();
        SyncSide& loser = a.sync().status() == otherWriter ? a : b;
        SaveGate& loserGate = &loser == &a ? gateA : gateB;
        const SyncTaskHandle retry = loser.sync().syncNow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return loserGate.holding(); }, SyncTestSupport::generousMs));
        loserGate.release();
        loser.run(retry);
        EXPECT_EQ(loser.sync().status(), upToDate);
        SyncSide& winner = &loser == &a ? b : a;
        winner.syncNow();
        EXPECT_EQ(a.library(), b.library());
    }
    EXPECT_EQ(a.library().size(), 6u);
}

TEST_F(WebDavSyncTest, APassMakesAFewRequestsWhateverTheLibrarysSize)
{
    SyncSide a(*first);
    SyncSide b(*second);
    for (int i = 0; i < 1000; ++i)
        a.context().insert(
            std::make_unique<Script>(QStringLiteral("Script %1").arg(i), QStringLiteral("Body of script %1.").arg(i)));
    a.context().save();
    a.enable();
    a.syncNow();
    ASSERT_EQ(a.sync().status(), upToDate);
    b.enable();
    b.syncNow();
    ASSERT_EQ(b.library().size(), 1000u);

    // Ten scripts changed on A: one upload of the whole manifest, no request per script.
    for (int i = 0; i < 10; ++i)
        a.edit(QStringLiteral("Script %1").arg(i * 7), QStringLiteral("Changed %1.").arg(i));
    const int before = first->requestCount();
    const int putsBefore = first->requestCount("PUT");
    a.syncNow();
    EXPECT_EQ(a.sync().status(), upToDate);
    EXPECT_LE(first->requestCount() - before, 16);
    EXPECT_EQ(first->requestCount("PUT") - putsBefore, 2); // the manifest and the record

    // A quiet pass writes nothing and downloads no asset it holds.
    const int quietBefore = first->requestCount();
    const int getsBefore = first->requestCount("GET");
    a.syncNow();
    EXPECT_EQ(a.sync().status(), upToDate);
    EXPECT_EQ(first->requestCount("PUT"), putsBefore + 2);
    EXPECT_EQ(first->requestCount("LOCK"), 1 + 1);
    EXPECT_EQ(first->requestCount("GET") - getsBefore, 1);
    EXPECT_LE(first->requestCount() - quietBefore, 6);

    // B fetches the new manifest once, and then never again while it is unchanged.
    const int bGets = second->requestCount("GET");
    b.syncNow();
    b.syncNow();
    EXPECT_EQ(second->requestCount("GET") - bGets, 3); // the record twice, the new manifest once
    EXPECT_EQ(b.library(), a.library());
}

TEST_F(WebDavSyncTest, BadCredentialsGiveClearStatusesThatNeverShowThePassword)
{
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* expected;
    };
    const std::string secret = "s3cret-that-is-wrong";
    const Case cases[] = {
        {"wrong password",
         [&] {
             SyncCredentials{ApacheDavServer::user, secret}.write(credentialsFile);
         },
         "did not accept the user name and password"},
        {"open to others", [&] { ::chmod(credentialsFile.c_str(), 0644); }, "can be read or changed by other users"},
    };
    for (const Case& c : cases) {
        SyncCredentials{ApacheDavServer::user, ApacheDavServer::password}.write(credentialsFile);
        ::chmod(credentialsFile.c_str(), 0600);
        c.spoil();
        WebDavCloudDatabase database(collection, credentialsFile);
        SyncSide side(database);
        side.run(side.sync().setEnabled(true));
        EXPECT_FALSE(side.sync().enabled()) << c.name;
        const std::string status = side.sync().status().toStdString();
        EXPECT_NE(status.find(c.expected), std::string::npos) << c.name << ": " << status;
        EXPECT_EQ(status.find(secret), std::string::npos);
        EXPECT_EQ(status.find(ApacheDavServer::password), std::string::npos);
    }
}

TEST(WebDavSyncStub, ASaveWhoseAnswerWasLostIsNotSentAgainAndTheNextPassAgrees)
{
    using Stub = LoopbackHttpStub;
    auto files = std::make_shared<Stub::Files>();
    files->put("/dav/quillory-account.json", R"({"format":1,"userRecordName":"_stub-user"})");
    bool loseRecordAnswer = true;
    int recordPuts = 0;
    Stub stub([&](const Stub::Request& request) {
        if (request.method == "OPTIONS") {
            Stub::Reply reply;
            reply.headers = {{"DAV", "1"}};
            return reply;
        }
        Stub::Reply reply = files->answer(request);
        if (request.method == "PUT" && request.path == "/dav/script-library-v1.json") {
            ++recordPuts;
            // Stored, and then the connection goes before the answer.
            if (std::exchange(loseRecordAnswer, false))
                reply.kind = Stub::Reply::Kind::drop;
        }
        return reply;
    });
    QTemporaryDir directory;
    const fs::path credentials = fs::path(directory.path().toStdString()) / "sync-credentials";
    SyncCredentials{"someone", "secret"}.write(credentials);
    WebDavCloudDatabase database(stub.url("/dav/"), credentials);
    SyncSide side(database);
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    side.enable();

    side.syncNow();
    EXPECT_TRUE(side.sync().status().startsWith(QStringLiteral("Sync paused: "))) << side.sync().status().toStdString();
    EXPECT_EQ(recordPuts, 1);
    ASSERT_TRUE(files->contains("/dav/script-library-v1.json"));
    EXPECT_TRUE(side.sync().checkpoint().pending);

    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
    EXPECT_EQ(recordPuts, 1);
    EXPECT_FALSE(side.sync().checkpoint().pending);
    // The agreed state is the manifest the server holds.
    const QJsonObject manifest = QJsonDocument::fromJson(files->body("/dav/script-library-v1.json"))
                                     .object()
                                     .value(QStringLiteral("fields"))
                                     .toObject()
                                     .value(QStringLiteral("manifest"))
                                     .toObject()
                                     .value(QStringLiteral("asset"))
                                     .toObject();
    const QByteArray asset = "/dav/assets/" + manifest.value(QStringLiteral("sha256")).toString().toLatin1();
    ASSERT_TRUE(files->contains(asset));
    const ScriptSyncEntryMap held = SyncDocuments::decodeManifest(files->body(asset).toStdString()).entries;
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(side.sync().checkpoint().baseline, held);
    EXPECT_EQ(side.library(),
              (std::multimap<QString, QString>{{QStringLiteral("Opening"), QStringLiteral("Welcome.")}}));
}
