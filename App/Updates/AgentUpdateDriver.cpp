/*
 * Records each updater notification for agents, then hands it to the standard dialogs, and lets an
 * agent answer those dialogs in their place. A found update's reply sits in a shared box that the
 * window's callback, install() and cancel() all draw from, so exactly one of them answers. Agent
 * answers wait for the delay so the windows they replace close first. A version the agent chose is
 * remembered and answered without a window once it is ready.
 */
#include "AgentUpdateDriver.h"

#include "UpdateDelay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

namespace {

// The values agentStatus() reports as "phase"; the driver starts at "idle", and the agent actions
// compare the phase against these.
const std::string checking = "checking";
const std::string available = "available";
const std::string noUpdate = "no-update";
const std::string failed = "failed";
const std::string downloading = "downloading";
const std::string extracting = "extracting";
const std::string ready = "ready";
const std::string installing = "installing";
const std::string cancelled = "cancelled";
const std::string dismissed = "dismissed";

// A depth-first walk, each widget before its children, in their order.
QAbstractButton* findButton(const QObject& parent, const QString& identifier)
{
    for (QObject* child : parent.children()) {
        if (auto* button = qobject_cast<QAbstractButton*>(child);
            button && button->objectName() == identifier && button->isEnabled())
            return button;
        if (QAbstractButton* found = findButton(*child, identifier))
            return found;
    }
    return nullptr;
}

} // namespace

AgentUpdateDriver::AgentUpdateDriver(HostBundle host, QObject* parent)
    : AgentUpdateDriver(std::move(host), UpdateDelay::system(), parent)
{
}

AgentUpdateDriver::AgentUpdateDriver(HostBundle host, UpdateDelay& delay, QObject* parent)
    : StandardUpdateDriver(std::move(host), parent)
    , delay_(delay)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &AgentUpdateDriver::answerWaitingInstall);
}

AgentUpdateDriver::~AgentUpdateDriver() = default;

// --- What the updater tells ----------------------------------------------------

void AgentUpdateDriver::showUserInitiatedUpdateCheck(UpdateCancellation cancellation)
{
    phase_ = checking;
    version_.reset();
    message_.reset();
    // A new check forgets an install the agent asked for earlier, so the later ready step asks
    // again.
    automaticInstallVersion_.reset();
    // The copy is kept before the hook is moved on to the standard driver; cancel() later calls
    // this copy.
    cancellation_ = cancellation;
    StandardUpdateDriver::showUserInitiatedUpdateCheck(std::move(cancellation));
}

void AgentUpdateDriver::showUpdateFound(const UpdateItem& update, const UpdateState& state, UpdateReply reply)
{
    phase_ = available;
    version_ = update.version.toStdString();
    cancellation_ = nullptr;
    // The window's callback holds the box, not choice_, so clearing choice_ for an
    // information-only release still leaves the window able to answer.
    auto box = std::make_shared<UpdateChoiceBox>(UpdateChoiceBox{std::move(reply)});
    // An information-only release cannot be installed from here.
    choice_ = update.informationOnly() ? nullptr : box;

    // The standard window answers only while this driver lives.
    StandardUpdateDriver::showUpdateFound(update, state, [this, box](UpdateChoice choice) {
        // Taking the handler empties the box, so a later install() or cancel() finds nothing to
        // answer.
        UpdateReply handler = std::exchange(box->handler, nullptr);
        if (!handler)
            return;
        choice_ = nullptr;
        phase_ = choice == UpdateChoice::install ? downloading : dismissed;
        handler(choice);
    });
}

void AgentUpdateDriver::showUpdateNotFound(const UpdateError& error, UpdateAcknowledgement acknowledgement)
{
    recordResult(noUpdate.c_str(), error);
    // Set before the capture is queued, so the queued call sees it true only while this alert's
    // notification is still running.
    showingResult_ = true;
    captureResultWindow();
    // The standard alert runs its own loop and returns once it is closed.
    StandardUpdateDriver::showUpdateNotFound(error, std::move(acknowledgement));
    showingResult_ = false;
    resultWindow_ = nullptr;
}

void AgentUpdateDriver::showUpdaterError(const UpdateError& error, UpdateAcknowledgement acknowledgement)
{
    recordResult(failed.c_str(), error);
    showingResult_ = true;
    captureResultWindow();
    StandardUpdateDriver::showUpdaterError(error, std::move(acknowledgement));
    showingResult_ = false;
    resultWindow_ = nullptr;
}

void AgentUpdateDriver::recordResult(const char* phase, const UpdateError& error)
{
    phase_ = phase;
    message_ = error.description.toStdString();
    choice_ = nullptr;
    cancellation_ = nullptr;
    automaticInstallVersion_.reset();
}

void AgentUpdateDriver::showDownloadInitiated(UpdateCancellation cancellation)
{
    phase_ = downloading;
    choice_ = nullptr;
    cancellation_ = cancellation;
    StandardUpdateDriver::showDownloadInitiated(std::move(cancellation));
}

void AgentUpdateDriver::showExtractionStarted()
{
    phase_ = extracting;
    cancellation_ = nullptr;
    StandardUpdateDriver::showExtractionStarted();
}

void AgentUpdateDriver::showReadyToInstallAndRelaunch(UpdateReply reply)
{
    phase_ = ready;
    choice_ = nullptr;
    // Example: install("2.1") while "2.1" was available set automaticInstallVersion_ to "2.1";
    // when that download is ready both match, so no window asks again.
    if (version_ && automaticInstallVersion_ && *version_ == *automaticInstallVersion_) {
        // The agent already chose this version: no question, and no window.
        phase_ = installing;
        waitingInstall_ = std::move(reply);
        // Whichever comes first, this delay or the application's quit signal, gives the answer;
        // the other finds waitingInstall_ empty.
        delay_.after(answerDelay, this, [this] { answerWaitingInstall(); });
        return;
    }
    StandardUpdateDriver::showReadyToInstallAndRelaunch([this, reply = std::move(reply)](UpdateChoice choice) {
        phase_ = choice == UpdateChoice::install ? installing : dismissed;
        reply(choice);
    });
}

void AgentUpdateDriver::dismissUpdateInstallation()
{
    choice_ = nullptr;
    cancellation_ = nullptr;
    automaticInstallVersion_.reset();
    // Later phases such as downloading, installing, cancelled or a recorded result stay as they
    // are.
    if (phase_ == checking || phase_ == available || phase_ == ready)
        phase_ = dismissed;
    StandardUpdateDriver::dismissUpdateInstallation();
}

// --- What agents ask -----------------------------------------------------------

nlohmann::json AgentUpdateDriver::agentStatus() const
{
    return {
        {"phase", phase_},
        {"version", version_.value_or(std::string())},
        {"message", message_.value_or(std::string())},
        {"can-install", (choice_ != nullptr) || readyButton() != nullptr},
        {"can-cancel", cancellation_ != nullptr || choice_ != nullptr},
        {"can-dismiss", !resultWindow_.isNull()},
    };
}

bool AgentUpdateDriver::install(const std::string& version)
{
    // Only the version last found can be installed; e.g. install("2.0") after "2.1" was found
    // returns false.
    if (!version_ || *version_ != version)
        return false;

    if (QAbstractButton* button = readyButton()) {
        // The phase stays "ready" until the window's own answer arrives.
        delay_.after(answerDelay, this, [this, target = QPointer<QAbstractButton>(button), version] {
            // The phase or version may change during the delay; the QPointer turns null if the
            // button was deleted meanwhile.
            if (phase_ != ready || version_ != version)
                return;
            if (QAbstractButton* pressed = target.data())
                pressed->click();
        });
        return true;
    }

    if (choice_ && choice_->handler) {
        // Taking the handler first means the window's callback, if it still fires, finds the box
        // empty and does nothing.
        UpdateReply handler = std::exchange(choice_->handler, nullptr);
        const bool wasReady = phase_ == ready;
        choice_ = nullptr;
        cancellation_ = nullptr;
        // Remembered so the later ready step is answered with install, without a window.
        automaticInstallVersion_ = version;
        // The standard windows go; the updater's session goes on.
        StandardUpdateDriver::dismissUpdateInstallation();
        phase_ = wasReady ? installing : downloading;
        delay_.after(answerDelay, this, [handler = std::move(handler)] { handler(UpdateChoice::install); });
        return true;
    }
    return false;
}

bool AgentUpdateDriver::cancel()
{
    UpdateReply handler = choice_ ? std::exchange(choice_->handler, nullptr) : nullptr;
    if (!handler && !cancellation_)
        return false;
    choice_ = nullptr;
    UpdateCancellation hook = std::exchange(cancellation_, nullptr);
    automaticInstallVersion_.reset();
    phase_ = cancelled;
    // The windows close before the answer is given; the qualified call keeps the phase at
    // cancelled.
    StandardUpdateDriver::dismissUpdateInstallation();
    if (handler)
        handler(UpdateChoice::dismiss);
    else
        hook();
    return true;
}

bool AgentUpdateDriver::dismissResult()
{
    if (phase_ != noUpdate && phase_ != failed)
        return false;
    auto* alert = qobject_cast<QDialog*>(resultWindow_.data());
    // Only a result alert that is the current modal window is closed; if another modal dialog is
    // active, nothing happens.
    if (!alert || alert != QApplication::activeModalWidget())
        return false;
    // Ending the dialog with dismissCode ends its loop, so the running showUpdateNotFound() or
    // showUpdaterError() returns.
    alert->done(dismissCode);
    return true;
}

void AgentUpdateDriver::answerWaitingInstall()
{
    // Exchanging with null makes the answer happen once, whether the delay or the quit signal
    // calls first.
    if (UpdateReply reply = std::exchange(waitingInstall_, nullptr))
        reply(UpdateChoice::install);
}

QAbstractButton* AgentUpdateDriver::readyButton() const
{
    if (phase_ != ready)
        return nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (QAbstractButton* button = findButton(*window, installAndRelaunchIdentifier))
            return button;
    }
    return nullptr;
}

void AgentUpdateDriver::captureResultWindow()
{
    // Queued, so it runs inside the alert's own loop, once the alert is modal.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // If the alert already returned before this ran, showingResult_ is false and no
            // unrelated modal window is captured.
            if (showingResult_)
                resultWindow_ = QApplication::activeModalWidget();
        },
        Qt::QueuedConnection);
}
