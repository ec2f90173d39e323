// The local command connection as a client meets it: the folder and the
// connection file it publishes, a request that lands before the folder is
// watched, which request files it answers, drops or leaves alone (and what a
// planted link points to), the token and access refusals, and the access switch.
#include "AgentTestFixture.h"

#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <utility>

#include <dlfcn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs once, when the watch on `folder` is about to be placed: after the
// connection file is out, so a client may already have written its request.
struct BeforeWatch {
    std::filesystem::path folder;
    std::function<void()> action;
};
BeforeWatch beforeWatch;

} // namespace

// Takes the place of the C library's function in this test program, so the
// window between publishing the connection and watching the folder can be hit
// deterministically. Everything else passes straight through.
extern "C" int inotify_add_watch(int descriptor, const char* path, std::uint32_t mask) noexcept
{
    using Real = int (*)(int, const char*, std::uint32_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "inotify_add_watch"));
    // Only a call for the folder the test named fires the action, and std::exchange clears
    // beforeWatch before running it, so the action runs once even if it leads to another watch
    // call.
    if (beforeWatch.action && beforeWatch.folder == path)
        std::exchange(beforeWatch, {}).action();
    // The real function is looked up once with RTLD_NEXT, so the service still gets a working
    // watch.
    return real(descriptor, path, mask);
}

namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    // lstat reads a link itself rather than its target; the mask keeps the permission bits plus
    // the set-id and sticky bits, so 0700 compares exactly.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string contents(const fs::path& file)
{
    QFile in(QString::fromStdString(file.string()));
    // A file that cannot be opened reads as empty, which then fails whatever comparison follows.
    return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
}

void touch(const fs::path& file, const std::string& bytes = "x")
{
    // Overwrites any existing file; the default single byte makes a non-empty file when only its
    // existence matters.
    std::ofstream(file, std::ios::binary) << bytes;
}

const std::string expired = R"({"error":"Connection expired. Reconnect to the running app."})";
const std::string disabled = R"({"error":"Local agent access is disabled. Enable it in Settings > General."})";

using AgentControlTest = AgentControlFixture;

TEST_F(AgentControlTest, StartPublishesAPrivateConnectionAndClearsLeftovers)
{
    fs::create_directories(folder());
    // The folder starts world-readable so that start has to tighten it to 0700.
    fs::permissions(folder(), fs::perms(0755));
    // A stale reply under a UUID name and a request under a non-UUID name are both cleared at
    // start; a file of another extension is left.
    const std::string staleResponse = AgentFiles::randomUuidText() + ".response";
    touch(folder() / staleResponse);
    touch(folder() / "notes.request");
    touch(folder() / "notes.txt");

    control->start();
    ASSERT_TRUE(control->running());
    EXPECT_EQ(control->error(), std::nullopt);
    EXPECT_GE(control->descriptor(), 0);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_FALSE(fs::exists(folder() / staleResponse));
    EXPECT_FALSE(fs::exists(folder() / "notes.request"));
    EXPECT_TRUE(fs::exists(folder() / "notes.txt"));

    const fs::path connectionFile = folder() / "connection.json";
    EXPECT_EQ(modeOf(connectionFile), 0600u);
    const auto connection = decodeConnection(contents(connectionFile));
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->version, 1);
    EXPECT_EQ(connection->processID, ::getpid());
    EXPECT_EQ(connection->token, control->token());
    // The token is two 36-character UUID texts back to back, 72 characters, all in upper case.
    ASSERT_EQ(control->token().size(), 72u);
    EXPECT_TRUE(AgentFiles::isUuidText(control->token().substr(0, 36)));
    EXPECT_TRUE(AgentFiles::isUuidText(control->token().substr(36)));
    EXPECT_EQ(control->token(), [&] {
        std::string upper = control->token();
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }());

    // A second start changes nothing: same watcher, same file.
    const int descriptor = control->descriptor();
    // The write time shows the connection file was not rewritten by the second start.
    const auto written = fs::last_write_time(connectionFile);
    control->start();
    EXPECT_EQ(control->descriptor(), descriptor);
    EXPECT_EQ(fs::last_write_time(connectionFile), written);
}

TEST_F(AgentControlTest, AFailedStartSaysWhyAndALaterStartRetries)
{
    // A file where the folder belongs.
    fs::create_directories(folder().parent_path());
    touch(folder());
    // errorChanged must fire exactly once for the failed start.
    QSignalSpy errors(control.get(), &QuilloryAgentControl::errorChanged);
    control->start();
    EXPECT_FALSE(control->running());
    EXPECT_EQ(control->descriptor(), -1);
    ASSERT_TRUE(control->error().has_value());
    EXPECT_TRUE(control->error()->startsWith(QStringLiteral("Local agent connection unavailable: ")))
        << control->error()->toStdString();
    EXPECT_EQ(errors.count(), 1);

    // Once the file is gone the same control object starts again and serves a request, so a failed
    // start leaves nothing that blocks a retry.
    fs::remove(folder());
    control->start();
    EXPECT_TRUE(control->running());
    EXPECT_EQ(control->error(), std::nullopt);
    const auto reply = ask({"status"});
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok);
}

TEST_F(AgentControlTest, AnswersARequestUnderItsOwnName)
{
    // A lower-case UUID name is accepted, and the reply keeps exactly that name rather than an
    // upper-case form.
    const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
    control->start();
    const auto reply = awaitResponse(place(requestBytes({"status"}), lower));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(
        reply->output,
        R"({"agentAccess":true,"app":"Quillory","progress":0,"readerOpen":false,"readerState":"Paused","title":"Reader"})");
    EXPECT_EQ(modeOf(folder() / (lower + ".response")), 0600u);
    // The request file is removed once answered; qWaitFor allows for the removal happening after
    // the reply is visible.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(folder() / (lower + ".request")); }, generousMs));
}

TEST_F(AgentControlTest, ARequestThatLandsBeforeTheWatchIsServedAndALeftoverIsNot)
{
    // A leftover from an earlier launch, with that launch's token: never answered.
    fs::create_directories(folder());
    const std::string leftover = AgentFiles::randomUuidText();
    // The 72-letter token cannot match a fresh token, so this request must be removed at start
    // without any reply.
    touch(folder() / (leftover + ".request"), requestBytes({"status"}, std::string(72, 'A')));

    // A client that read the fresh connection file writes its request before the
    // folder is watched; no later change in the folder wakes the service.
    const std::string early = AgentFiles::randomUuidText();
    bool written = false;
    // Runs inside start, between writing the connection file and placing the watch, so it reads
    // the token a real client would see and writes its request in that window; the ASSERT only
    // leaves the lambda.
    beforeWatch = {folder(), [&] {
                       const auto connection = decodeConnection(contents(folder() / "connection.json"));
                       ASSERT_TRUE(connection.has_value());
                       place(requestBytes({"status"}, connection->token), early);
                       written = true;
                   }};
    control->start();
    // Cleared again in case start never reached the watch, so no later test triggers a stale
    // action.
    beforeWatch = {};
    ASSERT_TRUE(control->running());
    // Without the flag a passing reply could come from a request written after the watch, which
    // would not test the window.
    ASSERT_TRUE(written) << "the folder was watched without inotify_add_watch";

    const auto reply = awaitResponse(early + ".response");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(folder() / (early + ".request")); }, generousMs));
    EXPECT_FALSE(fs::exists(folder() / (leftover + ".request")));
    EXPECT_FALSE(fs::exists(folder() / (leftover + ".response")));
}

// Request files the service must drop without a reply, or leave alone.
struct Unanswered {
    // Used as the test-case name and by PrintTo.
    const char* name;
    // Writes the entry; returns its file name.
    std::string (*make)(AgentControlFixture&, const fs::path& folder, const std::string& uuid);
    // True means the service must delete the entry; false means it must leave it in place.
    bool removed;
    // Checks what lies outside the folder, once the entry has been dealt with.
    void (*outsideUnchanged)(AgentControlFixture&, const fs::path& folder) = nullptr;
};

void PrintTo(const Unanswered& row, std::ostream* out)
{
    *out << row.name;
}

class UnansweredRequestTest : public AgentControlFixture, public ::testing::WithParamInterface<Unanswered> {};

TEST_P(UnansweredRequestTest, GetsNoReply)
{
    control->start();
    const std::string uuid = AgentFiles::randomUuidText();
    const std::string name = GetParam().make(*this, folder(), uuid);
    // A request that follows it is answered, so the scan has passed by.
    ASSERT_TRUE(ask({"status"}).has_value());
    QTest::qWait(50);
    EXPECT_FALSE(fs::exists(folder() / (uuid + ".response")));
    // Both spellings are checked so that no reply appears under either case of the extension.
    EXPECT_FALSE(fs::exists(folder() / (uuid + ".RESPONSE")));
    if (GetParam().removed)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(fs::symlink_status(folder() / name)); }, generousMs));
    else
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder() / name)));
    if (GetParam().outsideUnchanged)
        GetParam().outsideUnchanged(*this, folder());
}

// A link's target outside the folder: a valid request, so following the link
// would serve it; its own mode and an old time, so any write through it shows.
const fs::file_time_type targetTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);

fs::path linkTarget(const fs::path& folder)
{
    return folder.parent_path() / "elsewhere.json";
}

std::string linkToARequest(AgentControlFixture& f, const fs::path& folder, const std::string& uuid)
{
    const fs::path target = linkTarget(folder);
    touch(target, f.requestBytes({"status"}));
    // Mode 0640 differs from the 0600 the service gives its replies, so a write through the link
    // would show in the mode too.
    fs::permissions(target, fs::perms(0640));
    fs::last_write_time(target, targetTime);
    // The link carries a proper UUID request name, so only its being a link can keep it from being
    // answered.
    fs::create_symlink(target, folder / (uuid + ".request"));
    return uuid + ".request";
}

void targetUnchanged(AgentControlFixture& f, const fs::path& folder)
{
    const fs::path target = linkTarget(folder);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(contents(target), f.requestBytes({"status"}));
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(fs::last_write_time(target), targetTime);
}

fs::path missingTarget(const fs::path& folder)
{
    return folder.parent_path() / "absent.json";
}

std::string linkToNothing(AgentControlFixture&, const fs::path& folder, const std::string& uuid)
{
    fs::create_symlink(missingTarget(folder), folder / (uuid + ".request"));
    return uuid + ".request";
}

void nothingCreated(AgentControlFixture&, const fs::path& folder)
{
    // A dangling link must not create its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(missingTarget(folder))));
}

std::string oversized(AgentControlFixture& f, const fs::path& folder, const std::string& uuid)
{
    // base is a request whose second word is empty; adding 1,050,001 − base letters makes the
    // whole request exactly 1,050,001 bytes, one over the limit read in
    // ReadsARequestOfExactlyTheLimit.
    const std::size_t base = f.requestBytes({"status", ""}).size();
    touch(folder / (uuid + ".request"), f.requestBytes({"status", std::string(1'050'001 - base, 'a')}));
    return uuid + ".request";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnansweredRequestTest,
    ::testing::Values(Unanswered{"NotAUuidName",
                                 [](AgentControlFixture& f, const fs::path& folder, const std::string&) {
                                     touch(folder / "notes.request", f.requestBytes({"status"}));
                                     return std::string("notes.request");
                                 },
                                 false},
                      Unanswered{"CapitalExtension",
                                 [](AgentControlFixture& f, const fs::path& folder, const std::string& uuid) {
                                     touch(folder / (uuid + ".REQUEST"), f.requestBytes({"status"}));
                                     return uuid + ".REQUEST";
                                 },
                                 false},
                      Unanswered{"SymbolicLink", linkToARequest, true, targetUnchanged},
                      Unanswered{"DanglingSymbolicLink", linkToNothing, true, nothingCreated},
                      Unanswered{"Empty",
                                 [](AgentControlFixture&, const fs::path& folder, const std::string& uuid) {
                                     touch(folder / (uuid + ".request"), "");
                                     return uuid + ".request";
                                 },
                                 true},
                      Unanswered{"NotARecord",
                                 [](AgentControlFixture&, const fs::path& folder, const std::string& uuid) {
                                     touch(folder / (uuid + ".request"), R"({"token":"x","arguments":"status"})");
                                     return uuid + ".request";
                                 },
                                 true},
                      Unanswered{"OneByteOverTheLimit", oversized, true},
                      Unanswered{"NotUtf8",
                                 [](AgentControlFixture& f, const fs::path& folder, const std::string& uuid) {
                                     std::string bytes = f.requestBytes({"status"});
                                     // The first "s" of the first "status" in the request becomes
                                     // the byte 0xFF, which never occurs in valid UTF-8.
                                     bytes.replace(bytes.find("status"), 1, "\xFF");
                                     touch(folder / (uuid + ".request"), bytes);
                                     return uuid + ".request";
                                 },
                                 true},
                      Unanswered{"DeeplyNested",
                                 [](AgentControlFixture&, const fs::path& folder, const std::string& uuid) {
                                     // 500,000 bytes is well under the 1,050,000-byte limit, so it
                                     // is the nesting depth, not the size, that gets this dropped.
                                     touch(folder / (uuid + ".request"), std::string(500'000, '['));
                                     return uuid + ".request";
                                 },
                                 true},
                      Unanswered{"AnotherUsersFile",
                                 [](AgentControlFixture& f, const fs::path& folder, const std::string& uuid) {
                                     const fs::path file = folder / (uuid + ".request");
                                     touch(file, f.requestBytes({"status"}));
                                     // Only root can give a file away; elsewhere the case holds trivially.
                                     if (::geteuid() == 0)
                                         EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                                     else
                                         fs::remove(file);
                                     return uuid + ".request";
                                 },
                                 true},
                      Unanswered{"Fifo",
                                 [](AgentControlFixture&, const fs::path& folder, const std::string& uuid) {
                                     ::mkfifo((folder / (uuid + ".request")).c_str(), 0600);
                                     return uuid + ".request";
                                 },
                                 true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AgentControlTest, AnswersAFileOthersCouldWrite)
{
    // The owner is what counts; the client's own umask is not judged.
    control->start();
    const std::string uuid = AgentFiles::randomUuidText();
    // Written under a ".part" name and renamed, so the complete file appears under its request
    // name at once.
    const fs::path file = folder() / (uuid + ".request.part");
    touch(file, requestBytes({"status"}));
    fs::permissions(file, fs::perms(0666));
    fs::rename(file, folder() / (uuid + ".request"));
    const auto reply = awaitResponse(uuid + ".response");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok);
}

TEST_F(AgentControlTest, ReadsARequestOfExactlyTheLimit)
{
    control->start();
    // Two long words: each stays under the interpreter's word limit.
    const std::size_t base = requestBytes({"status", "", ""}).size();
    // The padding is split between two words; if it is odd, the second word gets the extra byte,
    // and the total stays exactly 1,050,000 bytes.
    const std::size_t padding = 1'050'000 - base;
    const std::string bytes = requestBytes(
        {"status", std::string(padding / 2, 'a'), std::string(padding - padding / 2, 'b')});
    ASSERT_EQ(bytes.size(), 1'050'000u);
    const auto reply = awaitResponse(place(bytes, AgentFiles::randomUuidText()));
    ASSERT_TRUE(reply.has_value());
    // Read and interpreted: "status" with a second word is no status command.
    EXPECT_EQ(reply->output, R"({"error":"Unknown command or script ID. Run --help or scripts list."})");
}

TEST_F(AgentControlTest, TheTokenIsCheckedBeforeTheAccessSwitch)
{
    control->start();
    // Uses the same 72-letter token as the leftover case, which cannot be the control's own.
    const auto wrongToken = [&] {
        return awaitResponse(place(requestBytes({"status"}, std::string(72, 'A')), AgentFiles::randomUuidText()));
    };
    auto reply = wrongToken();
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->output, expired);

    // With access off, a wrong token is still refused as expired, and only a request with the
    // right token gets the disabled refusal.
    control->setEnabled(false);
    reply = wrongToken();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->output, expired);
    reply = ask({"status"});
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->output, disabled);
}

TEST_F(AgentControlTest, TheAccessSwitchIsStoredAlsoWhenUnchanged)
{
    EXPECT_TRUE(control->enabled());
    // Nothing is stored at first; access defaults to on.
    EXPECT_EQ(defaults->boolValue(QuilloryAgentControl::accessKey), std::nullopt);
    QSignalSpy changes(control.get(), &QuilloryAgentControl::enabledChanged);
    // Setting the value it already has still stores it, but emits no enabledChanged.
    control->setEnabled(true);
    EXPECT_EQ(defaults->boolValue(QuilloryAgentControl::accessKey), true);
    EXPECT_EQ(changes.count(), 0);
    control->setEnabled(false);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(defaults->boolValue(QuilloryAgentControl::accessKey), false);

    // Read back at the next launch; a stored value of another kind means on.
    auto next = std::make_unique<QuilloryAgentControl>(*session, *storage, *shortcuts, *updates, *defaults);
    EXPECT_FALSE(next->enabled());
    // A text "false" is not a stored boolean, so the next control treats access as on.
    defaults->setString(QuilloryAgentControl::accessKey, QStringLiteral("false"));
    next = std::make_unique<QuilloryAgentControl>(*session, *storage, *shortcuts, *updates, *defaults);
    EXPECT_TRUE(next->enabled());
}

TEST_F(AgentControlTest, RequestsAreServedWhileAModalDialogRuns)
{
    control->start();
    QMessageBox box(QMessageBox::Information, QStringLiteral("Quillory"), QStringLiteral("A modal alert"));
    std::optional<AgentResponse> reply;
    // A zero-delay timer fires inside the dialog's own event loop, so the request is asked and
    // answered while exec is running; done then ends the dialog.
    QTimer::singleShot(0, &box, [&] {
        reply = ask({"status"});
        box.done(0);
    });
    box.exec();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok);
}

} // namespace
