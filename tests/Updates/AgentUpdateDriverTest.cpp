// The agent update driver between a scripted updater and the standard dialogs:
// the phase and status after each notification, the one answer to a found
// update whoever gives it first, the delayed install by answer or by the ready
// window's button, cancel, and closing a result alert while it runs modally.
#include "AgentUpdateDriver.h"

#include "ManualUpdateDelay.h"
#include "UpdateDelay.h"
#include "UpdateFoundWindow.h"
#include "UpdateStatusWindow.h"
#include "UpdatesTestSupport.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The updater's side: sends the notifications and keeps every answer it gets.
struct ScriptedUpdater {
    explicit ScriptedUpdater(AgentUpdateDriver& target)
        : driver(target)
    {
    }

    AgentUpdateDriver& driver;
    std::vector<UpdateChoice> foundAnswers;
    std::vector<UpdateChoice> readyAnswers;
    int cancellations = 0;
    int acknowledgements = 0;

    // Each call returns a new callback, but every one of them adds to the same counter. A test
    // therefore sees the total over check() and download(). The callback captures this, so the
    // updater must outlive the driver's use of it.
    UpdateCancellation cancellation()
    {
        return [this] { ++cancellations; };
    }
    void check() { driver.showUserInitiatedUpdateCheck(cancellation()); }
    // With informationOnly set, the item has an information URL and no archive. The session test
    // expects such an item to leave can-install and can-cancel false. The default version "2.0" is
    // the one the install tests name.
    void found(const QString& version = QStringLiteral("2.0"), bool informationOnly = false)
    {
        UpdateItem item;
        item.version = version;
        item.build = 2;
        if (informationOnly)
            item.informationUrl = QUrl(QStringLiteral("https://example.org/2.0"));
        else
            item.archiveUrl = QUrl(QStringLiteral("https://example.org/Quillory-2.0.zip"));
        // The answer callback appends and never deduplicates. A second answer from the driver
        // would show up as a second entry in the vector.
        driver.showUpdateFound(item, UpdateState{true}, [this](UpdateChoice c) { foundAnswers.push_back(c); });
    }
    void notFound()
    {
        // The acknowledgement callback counts calls. With the fixture's alert runner, which closes
        // alerts at once, it runs before notFound() returns.
        driver.showUpdateNotFound({UpdateError::Kind::noUpdate, QStringLiteral("Quillory 1.0 is the newest.")},
                                  [this] { ++acknowledgements; });
    }
    void fail()
    {
        // AResultKeepsItsMessageUntilTheNextCheck checks this message text verbatim against the
        // status.
        driver.showUpdaterError({UpdateError::Kind::failed, QStringLiteral("Could not download the update.")},
                                [this] { ++acknowledgements; });
    }
    void download() { driver.showDownloadInitiated(cancellation()); }
    void extract() { driver.showExtractionStarted(); }
    void ready()
    {
        driver.showReadyToInstallAndRelaunch([this](UpdateChoice c) { readyAnswers.push_back(c); });
    }
    // The session cases show that ending moves checking, available and ready to "dismissed". It
    // leaves no-update, failed, downloading and cancelled as they were.
    void end() { driver.dismissUpdateInstallation(); }
    // After an accepted offer: downloaded, extracted and ready to install.
    void downloadToReady()
    {
        // The order matters: the phases run downloading, then extracting, then ready, as the
        // sessions expect.
        download();
        extract();
        ready();
    }
};

// The host's version "1.0" is below the "2.0" offered by ScriptedUpdater::found.
HostBundle bundle()
{
    HostBundle host;
    host.name = QStringLiteral("Quillory");
    host.version = QStringLiteral("1.0");
    return host;
}

class AgentUpdateDriverTest : public ::testing::Test {
protected:
    AgentUpdateDriverTest()
    {
        // Result alerts close at once unless a test runs them for real.
        driver.setAlertRunner([](QMessageBox&) { return 0; });
        // The no-op opener means any link the driver opens during a test goes nowhere.
        driver.setUrlOpener([](const QUrl&) {});
    }
    // QTest::qWait(0) runs pending events, such as deferred deletions of windows, before the
    // members are destroyed. The driver and updater still exist while those events run.
    ~AgentUpdateDriverTest() override { QTest::qWait(0); }

    // Each call reads a fresh agentStatus snapshot. Converting the JSON value to std::string
    // throws if "phase" is not a string.
    std::string phase() const { return driver.agentStatus()["phase"]; }
    // can("install") reads the key "can-install".
    bool can(const char* what) const { return driver.agentStatus()[std::string("can-") + what]; }

    // The delay only collects delayed calls. Tests inspect them with pendingCount and nextDelay
    // and run them with fireAll, which returns how many ran, so nothing waits on a real timer.
    ManualUpdateDelay delay;
    // Members are built in declaration order. The driver therefore comes after delay, which it
    // takes by reference, and updater comes after the driver it keeps.
    AgentUpdateDriver driver{bundle(), delay};
    ScriptedUpdater updater{driver};
};

TEST_F(AgentUpdateDriverTest, AFreshDriverIsIdleWithNothingToDo)
{
    // nlohmann::json keeps object keys sorted, so dump() writes them alphabetically. That is why
    // the expected string is in key order and not in the order the driver sets the keys.
    EXPECT_EQ(driver.agentStatus().dump(), R"({"can-cancel":false,"can-dismiss":false,"can-install":false,)"
                                           R"("message":"","phase":"idle","version":""})");
}

// One step of an update session and the status it leaves.
struct Step {
    // Each kind maps to exactly one ScriptedUpdater call in the switch of the session test.
    enum Kind { check, found, foundInformationOnly, notFound, fail, download, extract, ready, end } kind;
    // This is the phase expected after the step runs, compared against the "phase" status key.
    const char* phase;
    bool canInstall;
    bool canCancel;
};

struct Session {
    const char* name;
    std::vector<Step> steps;
};

// The Session name replaces gtest's byte dump in failure messages.
void PrintTo(const Session& s, std::ostream* os)
{
    *os << s.name;
}

// Each parameter gets its own fixture, with a fresh driver, delay and updater.
class AgentUpdateSessionTest : public AgentUpdateDriverTest, public ::testing::WithParamInterface<Session> {};

TEST_P(AgentUpdateSessionTest, EachNotificationSetsItsPhaseAndWhatAnAgentMayDo)
{
    int index = 0;
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
        case Step::check:
            updater.check();
            break;
        case Step::found:
            updater.found();
            break;
        case Step::foundInformationOnly:
            updater.found(QStringLiteral("2.0"), true);
            break;
        case Step::notFound:
            updater.notFound();
            break;
        case Step::fail:
            updater.fail();
            break;
        case Step::download:
            updater.download();
            break;
        case Step::extract:
            updater.extract();
            break;
        case Step::ready:
            updater.ready();
            break;
        case Step::end:
            updater.end();
            break;
        }
        // The trace is placed after the updater call, so it tags only the expectations below. With
        // index starting at 0, a failure on the third step reports "step 2".
        SCOPED_TRACE("step " + std::to_string(index++));
        const nlohmann::json status = driver.agentStatus();
        EXPECT_EQ(status["phase"], step.phase);
        EXPECT_EQ(status["can-install"], step.canInstall);
        EXPECT_EQ(status["can-cancel"], step.canCancel);
        // can-dismiss stays false because the fixture's alert runner returns at once, so no result
        // alert is open when the status is read.
        EXPECT_EQ(status["can-dismiss"], false);
    }
    // No step answers anything. Any entry here would mean the driver answered the found or ready
    // offer on its own.
    EXPECT_EQ(updater.foundAnswers.size() + updater.readyAnswers.size(), 0u) << "the driver answered by itself";
}

// The last argument names each instance by Session::name. Those names must stay plain identifiers
// for gtest.
INSTANTIATE_TEST_SUITE_P(AgentUpdateDriver, AgentUpdateSessionTest,
                         ::testing::Values(
                             // The ready window's install button counts as something to install.
                             Session{"CheckFindDownloadReadyThenEnd",
                                     {{Step::check, "checking", false, true},
                                      {Step::found, "available", true, true},
                                      {Step::download, "downloading", false, true},
                                      {Step::extract, "extracting", false, false},
                                      {Step::ready, "ready", true, false},
                                      {Step::end, "dismissed", false, false}}},
                             Session{"NothingNewerStaysNoUpdate",
                                     {{Step::check, "checking", false, true},
                                      {Step::notFound, "no-update", false, false},
                                      {Step::end, "no-update", false, false}}},
                             Session{"ScheduledFindFailsWhileDownloading",
                                     {{Step::found, "available", true, true},
                                      {Step::download, "downloading", false, true},
                                      {Step::fail, "failed", false, false},
                                      {Step::end, "failed", false, false}}},
                             Session{"InformationOnlyCannotBeInstalledOrCancelled",
                                     {{Step::check, "checking", false, true},
                                      {Step::foundInformationOnly, "available", false, false},
                                      {Step::end, "dismissed", false, false}}},
                             Session{"EndingADownloadKeepsItsPhase",
                                     {{Step::found, "available", true, true},
                                      {Step::download, "downloading", false, true},
                                      {Step::end, "downloading", false, false}}},
                             Session{"ANewCheckStartsOverAfterAResult",
                                     {{Step::check, "checking", false, true},
                                      {Step::fail, "failed", false, false},
                                      {Step::end, "failed", false, false},
                                      {Step::check, "checking", false, true}}}),
                         [](const ::testing::TestParamInfo<Session>& param) { return std::string(param.param.name); });

// The message comes from the error passed by fail(). The next check clears it, and version then
// comes from the found item.
TEST_F(AgentUpdateDriverTest, AResultKeepsItsMessageUntilTheNextCheck)
{
    updater.check();
    updater.fail();
    EXPECT_EQ(driver.agentStatus()["message"], "Could not download the update.");
    // The acknowledgement has already run, because the fixture's alert runner closes the failure
    // alert immediately.
    EXPECT_EQ(updater.acknowledgements, 1);
    updater.check();
    EXPECT_EQ(driver.agentStatus()["message"], "");
    updater.found(QStringLiteral("2.1"));
    EXPECT_EQ(driver.agentStatus()["version"], "2.1");
}

TEST_F(AgentUpdateDriverTest, AnAgentsInstallAnswersOnceAfterTheDelayAndTheWindowCannotAnswerAgain)
{
    updater.check();
    updater.found();
    // A QPointer turns null once the window is deleted. This lets the late emit below be skipped
    // if the window is already gone.
    QPointer<UpdateFoundWindow> window = driver.foundWindow();
    ASSERT_NE(window, nullptr);

    // "2.1" does not match the offered "2.0", so the request is refused, the phase stays available
    // and nothing is scheduled.
    EXPECT_FALSE(driver.install("2.1"));
    EXPECT_EQ(phase(), "available");
    EXPECT_EQ(delay.pendingCount(), 0);

    // An accepted install changes the status at once: downloading, with nothing to install or
    // cancel and no found window. The updater itself only hears the answer after answerDelay.
    EXPECT_TRUE(driver.install("2.0"));
    EXPECT_EQ(phase(), "downloading");
    EXPECT_FALSE(can("install"));
    EXPECT_FALSE(can("cancel"));
    EXPECT_EQ(driver.foundWindow(), nullptr);
    EXPECT_TRUE(updater.foundAnswers.empty());
    EXPECT_EQ(delay.nextDelay(), AgentUpdateDriver::answerDelay);

    // The window, on its way out, answers too late.
    if (window)
        emit window->answered(UpdateChoice::dismiss);
    EXPECT_FALSE(driver.install("2.0"));
    // The one call that fires is the install answer scheduled above. A second install would have
    // made it two, but it was refused.
    EXPECT_EQ(delay.fireAll(), 1);
    EXPECT_EQ(updater.foundAnswers, std::vector<UpdateChoice>{UpdateChoice::install});
    // The driver remembers the accepted version. When that version is later ready, it is installed
    // without asking again.
    EXPECT_EQ(driver.automaticInstallVersion(), "2.0");

    // The same version ready: installed without a question or a window.
    updater.downloadToReady();
    // The same version reaching ready goes straight to installing, with the status window out of
    // ready mode. The install answer is still delayed until fireAll.
    EXPECT_EQ(phase(), "installing");
    const UpdateStatusWindow* status = driver.statusWindow();
    ASSERT_TRUE(status && status->mode() != UpdateStatusWindow::Mode::ready);
    EXPECT_TRUE(updater.readyAnswers.empty());
    EXPECT_EQ(delay.fireAll(), 1);
    EXPECT_EQ(updater.readyAnswers, std::vector<UpdateChoice>{UpdateChoice::install});
}

TEST_F(AgentUpdateDriverTest, TheUsersAnswerInTheWindowComesFirstAndTheAgentsIsRefused)
{
    // The two cases share one fixture. Each iteration clears foundAnswers and ends the session, so
    // the next check starts over.
    struct Case {
        UpdateChoice answer;
        const char* phase;
    };
    for (const Case& c : {Case{UpdateChoice::install, "downloading"}, Case{UpdateChoice::dismiss, "dismissed"}}) {
        updater.foundAnswers.clear();
        updater.check();
        updater.found();
        ASSERT_NE(driver.foundWindow(), nullptr);
        // This emit plays the user answering in the window. Afterwards install and cancel are
        // refused, nothing is scheduled, and the updater holds exactly this answer.
        emit driver.foundWindow()->answered(c.answer);
        EXPECT_EQ(phase(), c.phase);
        EXPECT_FALSE(driver.install("2.0"));
        EXPECT_FALSE(driver.cancel());
        EXPECT_EQ(delay.pendingCount(), 0);
        EXPECT_EQ(updater.foundAnswers, std::vector<UpdateChoice>{c.answer});
        updater.end();
    }
}

TEST_F(AgentUpdateDriverTest, AnInstallOnTheReadyWindowPressesItsButtonOnlyWhileStillReady)
{
    updater.check();
    updater.found();
    emit driver.foundWindow()->answered(UpdateChoice::install);
    updater.downloadToReady();
    const UpdateStatusWindow* status = driver.statusWindow();
    ASSERT_TRUE(status && status->isVisible());
    EXPECT_TRUE(can("install"));

    // The framework ends the session within the delay: nothing is pressed.
    EXPECT_TRUE(driver.install("2.0"));
    EXPECT_EQ(phase(), "ready");
    updater.end();
    EXPECT_EQ(phase(), "dismissed");
    // The delayed call still runs and is counted, but the session is no longer ready. The button
    // is not pressed and readyAnswers stays empty.
    EXPECT_EQ(delay.fireAll(), 1);
    EXPECT_TRUE(updater.readyAnswers.empty());

    // Still ready after the delay: the button is pressed and answers install.
    updater.check();
    updater.found();
    emit driver.foundWindow()->answered(UpdateChoice::install);
    updater.downloadToReady();
    // Even on the ready window, only the offered version is accepted.
    EXPECT_FALSE(driver.install("2.1"));
    EXPECT_TRUE(driver.install("2.0"));
    EXPECT_EQ(phase(), "ready");
    EXPECT_TRUE(updater.readyAnswers.empty());
    EXPECT_EQ(delay.fireAll(), 1);
    // Once the delay fires while still ready, the button press moves the phase to installing and
    // answers install.
    EXPECT_EQ(phase(), "installing");
    EXPECT_EQ(updater.readyAnswers, std::vector<UpdateChoice>{UpdateChoice::install});
}

TEST_F(AgentUpdateDriverTest, CancelStopsADownloadOrDismissesAFoundUpdate)
{
    // From idle there is nothing to cancel, and the refusal leaves the phase unchanged.
    EXPECT_FALSE(driver.cancel());
    EXPECT_EQ(phase(), "idle");

    updater.found();
    emit driver.foundWindow()->answered(UpdateChoice::install);
    updater.download();
    // During a download, cancel calls the cancellation callback handed over by download() and
    // closes the status window.
    EXPECT_TRUE(driver.cancel());
    EXPECT_EQ(phase(), "cancelled");
    EXPECT_EQ(updater.cancellations, 1);
    EXPECT_EQ(driver.statusWindow(), nullptr);
    // Ending after a cancel keeps "cancelled", and a second cancel is refused.
    updater.end();
    EXPECT_EQ(phase(), "cancelled");
    EXPECT_FALSE(driver.cancel());

    updater.found();
    // A found update with no check and no download gets a dismiss answer. Since foundAnswers was
    // not cleared, it now holds install from the first round, then dismiss. The cancellation
    // counter stays at 1.
    EXPECT_TRUE(driver.cancel());
    EXPECT_EQ(phase(), "cancelled");
    EXPECT_EQ(updater.foundAnswers, (std::vector<UpdateChoice>{UpdateChoice::install, UpdateChoice::dismiss}));
    EXPECT_EQ(updater.cancellations, 1);
    EXPECT_FALSE(driver.install("2.0"));
}

TEST_F(AgentUpdateDriverTest, DismissClosesTheModalFailureAlertWithTheFirstButtonsCode)
{
    updater.found();
    EXPECT_FALSE(driver.dismissResult()) << "nothing to dismiss while an update is offered";

    int alertCode = -1;
    // This runner opens the alert modally with exec() and records the code it returns, so fail()
    // below blocks until the alert closes.
    driver.setAlertRunner([&](QMessageBox& alert) { return alertCode = alert.exec(); });
    bool dismissed = false;
    nlohmann::json during;
    // Served by the alert's own loop, as an agent's request is.
    QTimer::singleShot(50, [&] {
        during = driver.agentStatus();
        dismissed = driver.dismissResult();
    });
    const UpdatesTest::ModalRescue rescue(20'000);
    updater.download();
    // Because fail() returns only after the alert has closed, the checks below see the final
    // state.
    updater.fail();

    EXPECT_TRUE(dismissed);
    EXPECT_EQ(alertCode, AgentUpdateDriver::dismissCode);
    EXPECT_EQ(during["phase"], "failed");
    EXPECT_EQ(during["can-dismiss"], true);
    // The acknowledgement runs once, when the alert closes. After that nothing is left to dismiss.
    EXPECT_EQ(updater.acknowledgements, 1);
    EXPECT_EQ(driver.agentStatus()["can-dismiss"], false);
    EXPECT_FALSE(driver.dismissResult());
}

// The real updater over a local feed with nothing newer: the service drives it
// through the agent update driver, and the agent closes the result alert while
// its own loop runs.
TEST(AgentUpdateServiceTest, TheAgentClosesTheNothingNewerAlertOfARealCheck)
{
    UpdatesTest::Environment environment;
    // The cast below expects the service's agent driver to be an AgentUpdateDriver.
    environment.ownDriver = true;
    const auto service = environment.make();
    auto* driver = dynamic_cast<AgentUpdateDriver*>(service->agentDriver());
    ASSERT_NE(driver, nullptr);
    // The service hands out the same driver object as its agent actions.
    ASSERT_EQ(service->agentActions(), static_cast<AgentUpdateActions*>(driver));
    // The service's status adds can-check and has no version-free form: it keeps all the driver's
    // keys, in sorted order.
    EXPECT_EQ(service->agentStatus().dump(), R"({"can-cancel":false,"can-check":true,"can-dismiss":false,)"
                                             R"("can-install":false,"message":"","phase":"idle","version":""})");

    int alertCode = -1;
    driver->setAlertRunner([&](QMessageBox& alert) { return alertCode = alert.exec(); });
    std::optional<nlohmann::json> during;
    bool dismissed = false;
    // The callback reads the status and dismisses through the service's agent actions. dismissed
    // only becomes true if it runs while the alert is open.
    const UpdatesTest::OnceDismissable agent(*service, [&] {
        during = service->agentStatus();
        dismissed = service->agentActions()->dismissResult();
    });
    const UpdatesTest::ModalRescue rescue(30'000);

    service->requestUpdateCheck();
    // The phase changes to checking as soon as the request is made, and the running check can be
    // cancelled.
    EXPECT_EQ(driver->phase(), "checking");
    EXPECT_EQ(service->agentStatus()["can-cancel"], true);
    // alertCode stays -1 until the real check's result alert returns, which can take up to 30
    // seconds here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alertCode != -1; }, 30'000));

    EXPECT_TRUE(dismissed);
    EXPECT_EQ(alertCode, AgentUpdateDriver::dismissCode);
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ((*during)["phase"], "no-update");
    // This message comes from the real updater, not from ScriptedUpdater::notFound, so its wording
    // differs.
    EXPECT_EQ((*during)["message"], "Quillory 1.0 is currently the newest version available.");
    // While the result alert is open, no new check is allowed.
    EXPECT_EQ((*during)["can-check"], false);
    // The alert's end acknowledges the result and ends the session.
    EXPECT_TRUE(QTest::qWaitFor([&] { return service->canCheckForUpdates(); }, 30'000));
    EXPECT_EQ(service->agentStatus()["phase"], "no-update");
    EXPECT_EQ(service->agentStatus()["can-dismiss"], false);
}

} // namespace
