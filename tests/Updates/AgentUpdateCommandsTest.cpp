// The agent's update commands, entry 2 of the command table: which words they
// take, what reaches the agent update driver, and the status read after the
// action, over a scripted driver in every phase of an update session and over
// builds without an agent driver or without a signing key; and an agent's
// request file closing the failure alert of a real check.
#include "AgentFiles.h"
#include "AgentJson.h"
#include "AgentRecords.h"
#include "AgentUpdateActions.h"
#include "AgentUpdateDriver.h"
#include "AppUpdater.h"
#include "QuilloryAgentControl.h"
#include "ScriptContext.h"
#include "ScriptedUpdateDriver.h"
#include "Session.h"
#include "ShortcutSettings.h"
#include "UpdatesTestSupport.h"

#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using UpdatesTest::Environment;
using Words = std::vector<std::string>;

using DriverState = UpdatesTest::ScriptedState;
using ScriptedDriver = UpdatesTest::ScriptedUpdateDriver;

// The fixture builds an updater through the test environment and keeps a pointer to the scripted
// driver it was given, so each test can set and read the driver's state.
class AgentUpdateCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory passes ownership out in the returned unique_ptr and keeps only a raw
        // pointer. That pointer is usable for as long as the updater holds the driver.
        environment.makeDriver = [this](const HostBundle& host) {
            auto made = std::make_unique<ScriptedDriver>(host);
            driver = made.get();
            return made;
        };
        service = environment.make();
        // A non-null driver shows that make() called the factory.
        ASSERT_NE(driver, nullptr);
        ASSERT_TRUE(service->canCheckForUpdates());
    }

    // nullopt means the words are not an update command at all. A value is a reply, whether
    // accepted or refused.
    std::optional<AgentResponse> run(const Words& words) { return service->executeAgentUpdateCommand(words); }

    Environment environment;
    ScriptedDriver* driver = nullptr;
    std::unique_ptr<AppUpdater> service;
};

struct UpdateRow {
    const char* name;
    DriverState before;
    Words words;
    bool ok;
    std::string output;
    // The driver's phase after the command, and what it was asked.
    std::string phaseAfter;
    // Records the requests made to the driver, such as "install 2.0", "cancel" or "dismiss".
    QStringList asked;
};

void PrintTo(const UpdateRow& row, std::ostream* out)
{
    *out << row.name;
}

class UpdateCommandTable : public AgentUpdateCommandsTest, public ::testing::WithParamInterface<UpdateRow> {};

TEST_P(UpdateCommandTable, AnswersWithTheStatusReadAfterTheAction)
{
    const UpdateRow& row = GetParam();
    // The driver's state is set directly, so each row starts in its own phase without running a
    // real check.
    driver->state = row.before;
    const auto reply = run(row.words);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ok, row.ok);
    EXPECT_EQ(reply->output, row.output);
    EXPECT_EQ(driver->state.phase, row.phaseAfter);
    EXPECT_EQ(driver->asked, row.asked);
    // Nothing here starts a check.
    EXPECT_EQ(environment.activations(), 0);
    EXPECT_TRUE(driver->events.isEmpty());
}

// These refusal replies are shared with the builds table below.
const std::string installRefusal =
    R"({"error":"No installable update matches that version. Run updates check, then updates status."})";
const std::string dismissRefusal = R"({"error":"No update result dialog is open."})";
const std::string cancelRefusal = R"({"error":"No cancellable update is in progress."})";

// Phase "available" with version "2.0" and an empty message. Several rows use it.
const DriverState available{"available", "2.0", "", true};

// Status rows only read. Install, cancel and dismiss rows record their request in asked even when
// the reply refuses it: InstallOtherVersion asks for "install 2.1" and stays available. "app
// update" behaves like "updates install". Install replies add "accepted" and "requested-version".
// In the reply, slashes in the message appear as \/.
INSTANTIATE_TEST_SUITE_P(
    Phases, UpdateCommandTable,
    ::testing::Values(
        UpdateRow{
            "StatusIdle",
            {},
            {"updates", "status"},
            true,
            R"({"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"idle","version":""})",
            "idle",
            {}},
        UpdateRow{
            "StatusChecking",
            {"checking", "", "", false, true},
            {"updates", "status"},
            true,
            R"({"can-cancel":true,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"checking","version":""})",
            "checking",
            {}},
        UpdateRow{
            "StatusAvailable",
            available,
            {"updates", "status"},
            true,
            R"({"can-cancel":true,"can-check":true,"can-dismiss":false,"can-install":true,"message":"","phase":"available","version":"2.0"})",
            "available",
            {}},
        // The reply already shows the phase the driver entered.
        UpdateRow{
            "InstallAvailable",
            available,
            {"updates", "install", "2.0"},
            true,
            R"({"accepted":true,"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"downloading","requested-version":"2.0","version":"2.0"})",
            "downloading",
            {"install 2.0"}},
        UpdateRow{
            "AppUpdateIsInstall",
            available,
            {"app", "update", "2.0"},
            true,
            R"({"accepted":true,"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"downloading","requested-version":"2.0","version":"2.0"})",
            "downloading",
            {"install 2.0"}},
        UpdateRow{"InstallOtherVersion",
                  available,
                  {"updates", "install", "2.1"},
                  false,
                  installRefusal,
                  "available",
                  {"install 2.1"}},
        UpdateRow{
            "InstallWithNothingFound", {}, {"app", "update", "2.0"}, false, installRefusal, "idle", {"install 2.0"}},
        UpdateRow{
            "InstallReadyByItsButton",
            {"ready", "2.0", "", false, false, true},
            {"updates", "install", "2.0"},
            true,
            R"({"accepted":true,"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":true,"message":"","phase":"ready","requested-version":"2.0","version":"2.0"})",
            "ready",
            {"install 2.0"}},
        UpdateRow{"InstallReadyWithoutButton",
                  {"ready", "2.0"},
                  {"updates", "install", "2.0"},
                  false,
                  installRefusal,
                  "ready",
                  {"install 2.0"}},
        UpdateRow{
            "StatusDownloading",
            {"downloading", "2.0", "", false, true},
            {"updates", "status"},
            true,
            R"({"can-cancel":true,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"downloading","version":"2.0"})",
            "downloading",
            {}},
        UpdateRow{
            "CancelDownloading",
            {"downloading", "2.0", "", false, true},
            {"updates", "cancel"},
            true,
            R"({"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"cancelled","version":"2.0"})",
            "cancelled",
            {"cancel"}},
        UpdateRow{
            "CancelChecking",
            {"checking", "", "", false, true},
            {"updates", "cancel"},
            true,
            R"({"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"cancelled","version":""})",
            "cancelled",
            {"cancel"}},
        UpdateRow{
            "CancelAvailable",
            available,
            {"updates", "cancel"},
            true,
            R"({"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"cancelled","version":"2.0"})",
            "cancelled",
            {"cancel"}},
        UpdateRow{"CancelExtracting",
                  {"extracting", "2.0"},
                  {"updates", "cancel"},
                  false,
                  cancelRefusal,
                  "extracting",
                  {"cancel"}},
        UpdateRow{"CancelIdle", {}, {"updates", "cancel"}, false, cancelRefusal, "idle", {"cancel"}},
        UpdateRow{
            "DismissNoUpdate",
            {"no-update", "", "You're up to date.", false, false, false, true},
            {"updates", "dismiss"},
            true,
            R"({"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"You're up to date.","phase":"no-update","version":""})",
            "no-update",
            {"dismiss"}},
        UpdateRow{
            "DismissFailedEscapesSlashes",
            {"failed", "", "https://example.org/feed.json is unreachable.", false, false, false, true},
            {"updates", "dismiss"},
            true,
            R"({"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"https:\/\/example.org\/feed.json is unreachable.","phase":"failed","version":""})",
            "failed",
            {"dismiss"}},
        UpdateRow{"DismissFailedWithoutAlert",
                  {"failed", "", "Offline."},
                  {"updates", "dismiss"},
                  false,
                  dismissRefusal,
                  "failed",
                  {"dismiss"}},
        UpdateRow{
            "DismissAvailable", available, {"updates", "dismiss"}, false, dismissRefusal, "available", {"dismiss"}},
        UpdateRow{
            "StatusExtracting",
            {"extracting", "2.0"},
            {"updates", "status"},
            true,
            R"({"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"extracting","version":"2.0"})",
            "extracting",
            {}},
        UpdateRow{
            "StatusInstalling",
            {"installing", "2.0"},
            {"updates", "status"},
            true,
            R"({"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"installing","version":"2.0"})",
            "installing",
            {}},
        UpdateRow{
            "StatusDismissed",
            {"dismissed", "2.0"},
            {"updates", "status"},
            true,
            R"({"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"dismissed","version":"2.0"})",
            "dismissed",
            {}},
        UpdateRow{
            "StatusCancelled",
            {"cancelled", "2.0"},
            {"updates", "status"},
            true,
            R"({"can-cancel":false,"can-check":true,"can-dismiss":false,"can-install":false,"message":"","phase":"cancelled","version":"2.0"})",
            "cancelled",
            {}}),
    [](const ::testing::TestParamInfo<UpdateRow>& param) { return std::string(param.param.name); });

TEST_F(AgentUpdateCommandsTest, OtherWordCountsAreNoUpdateCommands)
{
    driver->state = available;
    // Each of these lists has the wrong word count, wrong case or an unknown verb. "Updates" with
    // a capital U is rejected, so matching is case-sensitive.
    for (const Words& words :
         {Words{"updates"}, Words{"updates", "status", "now"}, Words{"updates", "install"},
          Words{"updates", "install", "2.0", "now"}, Words{"app", "update"}, Words{"updates", "check", "now"},
          Words{"app", "check-updates", "now"}, Words{"updates", "dismiss", "all"}, Words{"updates", "cancel", "2.0"},
          Words{"Updates", "status"}, Words{"updates", "update", "2.0"}, Words{"status"}})
        EXPECT_FALSE(run(words).has_value()) << ::testing::PrintToString(words);
    // Rejected words never reach the driver, and its phase stays "available".
    EXPECT_TRUE(driver->asked.isEmpty());
    EXPECT_EQ(driver->state.phase, "available");
}

TEST_F(AgentUpdateCommandsTest, ACheckStartsOnceAndABusyUpdaterRefusesTheNext)
{
    // Both spellings of the check command are tried, each in its own round.
    for (const Words& words : {Words{"updates", "check"}, Words{"app", "check-updates"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        // Each round starts from an updater that may check.
        ASSERT_TRUE(QTest::qWaitFor([&] { return service->canCheckForUpdates(); }, 30'000));
        // The count from before the command lets each round check that exactly one activation was
        // added.
        const int activations = environment.activations();
        const auto reply = run(words);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(reply->ok);
        // Read after the check began: the driver is checking and the updater busy.
        EXPECT_EQ(
            reply->output,
            R"({"can-cancel":true,"can-check":false,"can-dismiss":false,"can-install":false,"message":"","phase":"checking","update-check":"opened","version":""})");
        // The check is started once, and the driver sees exactly one "check" event.
        EXPECT_EQ(environment.activations(), activations + 1);
        EXPECT_EQ(driver->events.count(QStringLiteral("check")), 1);

        // A second check while the first is still running is refused, and neither the activation
        // count nor the check events change.
        const auto busy = run({"updates", "check"});
        ASSERT_TRUE(busy.has_value());
        EXPECT_FALSE(busy->ok);
        EXPECT_EQ(busy->output, R"({"error":"Updater is busy or unavailable. Run updates status."})");
        EXPECT_EQ(environment.activations(), activations + 1);
        EXPECT_EQ(driver->events.count(QStringLiteral("check")), 1);

        // The empty feed ends the check; closing its result frees the updater.
        ASSERT_TRUE(QTest::qWaitFor([&] { return driver->events.contains(QStringLiteral("not-found")); }, 30'000));
        driver->acknowledgement();
        driver->events.clear();
    }
}

// Builds whose updater has no agent driver, or no updater at all, answer
// every command in its "unavailable" form.
struct Unavailable {
    const char* name;
    bool signingKey;
    Words words;
    bool ok;
    std::string output;
};

void PrintTo(const Unavailable& row, std::ostream* out)
{
    *out << row.name;
}

class UnavailableTable : public ::testing::TestWithParam<Unavailable> {};

TEST_P(UnavailableTable, AnswersWithoutADriver)
{
    const Unavailable& row = GetParam();
    // Each row builds its own environment. Removing the key entry makes a build without a signing
    // key.
    Environment environment;
    if (!row.signingKey)
        environment.keyEntry.reset();
    // In this environment the updater holds the standard driver, not the agent one.
    const auto service = environment.make();
    const auto reply = service->executeAgentUpdateCommand(row.words);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ok, row.ok);
    EXPECT_EQ(reply->output, row.output);
    // No row may start a check, not even "app check-updates".
    EXPECT_EQ(environment.activations(), 0);
}

// Without a key, the status carries the start-up error and can-check is false. With a key but only
// the standard driver, the status has no message and can-check is true. Neither status has
// can-dismiss or version.
INSTANTIATE_TEST_SUITE_P(
    Builds, UnavailableTable,
    ::testing::Values(
        // Members in key order; the start-up error says why.
        Unavailable{
            "StatusWithoutKey",
            false,
            {"updates", "status"},
            true,
            R"({"can-cancel":false,"can-check":false,"can-install":false,"message":"Update signing is not configured for this build.","phase":"unavailable"})"},
        Unavailable{"CheckWithoutKey",
                    false,
                    {"app", "check-updates"},
                    false,
                    R"({"error":"Updater is busy or unavailable. Run updates status."})"},
        Unavailable{"InstallWithoutKey", false, {"updates", "install", "2.0"}, false, installRefusal},
        Unavailable{"DismissWithoutKey", false, {"updates", "dismiss"}, false, dismissRefusal},
        Unavailable{"CancelWithoutKey", false, {"updates", "cancel"}, false, cancelRefusal},
        // The standard driver alone offers agents nothing.
        Unavailable{"StatusStandardDriver",
                    true,
                    {"updates", "status"},
                    true,
                    R"({"can-cancel":false,"can-check":true,"can-install":false,"phase":"unavailable"})"},
        Unavailable{"InstallStandardDriver", true, {"app", "update", "2.0"}, false, installRefusal},
        Unavailable{"CancelStandardDriver", true, {"updates", "cancel"}, false, cancelRefusal}),
    [](const ::testing::TestParamInfo<Unavailable>& param) { return std::string(param.param.name); });

// The whole path of an agent's "updates dismiss": a request file in the
// agent-control folder, the control service and the interpreter, served by the
// event loop of the failure alert that a real check left modal.
TEST(AgentUpdateRequestTest, ARequestClosesTheFailureAlertOfARealCheck)
{
    Environment environment;
    // With ownDriver set, the updater's agent driver is an AgentUpdateDriver, which the cast below
    // checks.
    environment.ownDriver = true;
    // The feed server has nothing there: the check fails.
    const QString feed = environment.server().url(QStringLiteral("/missing.json")).toString();
    environment.info.feedUrl = feed;
    const auto service = environment.make();
    auto* driver = dynamic_cast<AgentUpdateDriver*>(service->agentDriver());
    ASSERT_NE(driver, nullptr);

    // The temporary folder holds the script store and the agent-control folder, and it is removed
    // when the test ends.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const fs::path base = root.path().toStdString();
    const auto storage = ScriptContainer::open(base / "library.store");
    Session session;
    ShortcutSettings shortcuts(environment.defaults());
    // The control service reads requests from its folder and answers them through the updater and
    // the interpreter.
    QuilloryAgentControl control(session, *storage, shortcuts, *service, environment.defaults());
    control.setDirectoryForTesting(base / "AgentControl");
    control.start();
    ASSERT_TRUE(control.running());

    // -1 marks an alert that has not returned yet.
    int alertCode = -1;
    // exec() blocks in a nested event loop. The request file is served from inside that loop, and
    // the exit code is stored once it returns.
    driver->setAlertRunner([&](QMessageBox& alert) { return alertCode = alert.exec(); });
    // Writes "updates dismiss" as a client does; returns the reply file's path.
    const auto askToDismiss = [&](const std::string& uuid) {
        // The request carries the control service's token. If encoding fails, the bytes are empty
        // and the expectation fails.
        const auto bytes = encode(AgentRequest{control.token(), {"updates", "dismiss"}});
        EXPECT_TRUE(bytes.has_value());
        // The expectation treats a false result from writeAtomically as a successful write.
        EXPECT_FALSE(AgentFiles::writeAtomically(control.directory() / (uuid + ".request"), bytes.value_or("")));
        return control.directory() / (uuid + ".response");
    };
    const auto readReply = [](const fs::path& file) {
        QFile in(QString::fromStdString(file.string()));
        // An unreadable reply file gives nullopt instead of a reply.
        return in.open(QIODevice::ReadOnly) ? decodeResponse(in.readAll().toStdString()) : std::nullopt;
    };
    const std::string uuid = AgentFiles::randomUuidText();
    // The first request's path is kept so the test can check later that the file was consumed.
    const fs::path request = control.directory() / (uuid + ".request");
    fs::path response;
    // The agent writes its request once the status offers the dismissal.
    const UpdatesTest::OnceDismissable agent(*service, [&] { response = askToDismiss(uuid); });
    const UpdatesTest::ModalRescue rescue(30'000);

    // The real check fails and leaves the failure alert modal. The wait allows up to 40 s for that
    // alert to return.
    service->requestUpdateCheck();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alertCode != -1; }, 40'000));
    // The exit code must be the driver's dismissal code, showing that the agent's request closed
    // the alert.
    EXPECT_EQ(alertCode, AgentUpdateDriver::dismissCode);

    // Answered while the alert ran: the reply is there as its loop ends. It is
    // the status read right after the dismissal, inside that loop: the updater
    // is still busy with the alert's session, and the closed alert still exists
    // until its loop returns, so "can-dismiss" still reads true.
    ASSERT_FALSE(response.empty());
    ASSERT_TRUE(fs::exists(response));
    auto reply = readReply(response);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok);
    // The expected message is built from the feed URL, matching the network error of the failed
    // download.
    const std::string message = "Could not download the update feed: Error transferring " + feed.toStdString()
                                + " - server replied: Not Found.";
    // AgentJson::reply builds the expected text from the same fields, so key order and escaping
    // match what the service writes.
    EXPECT_EQ(reply->output, AgentJson::reply(nlohmann::json{{"can-cancel", false},
                                                             {"can-check", false},
                                                             {"can-dismiss", true},
                                                             {"can-install", false},
                                                             {"message", message},
                                                             {"phase", "failed"},
                                                             {"version", ""}}));
    // The control service removed the request file once it had answered it.
    EXPECT_FALSE(fs::exists(request));

    // The alert's end acknowledged the failure: the updater may check again, and
    // a second dismissal finds nothing to close.
    EXPECT_TRUE(QTest::qWaitFor([&] { return service->canCheckForUpdates(); }, 30'000));
    // Once the alert's loop has returned, the status no longer offers a dismissal.
    EXPECT_EQ(service->agentStatus()["can-dismiss"], false);
    // A second request under a fresh name gets the same refusal as the table's "DismissAvailable"
    // row.
    response = askToDismiss(AgentFiles::randomUuidText());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(response); }, 30'000));
    reply = readReply(response);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->output, dismissRefusal);
}

} // namespace
