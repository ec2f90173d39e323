#pragma once

// The update service over a temporary application folder, user defaults of its
// own and a feed on the loopback interface, with a driver that shows nothing;
// bringing the application forward is counted while it lives.
#include "AppUpdater.h"
#include "ApplicationActivation.h"
#include "CountingActivation.h"
#include "Defaults.h"
#include "StandardUpdateDriver.h"
#include "UpdateTestSupport.h"

#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace UpdatesTest {

// A standard driver that records the notifications it would show.
class QuietDriver : public StandardUpdateDriver {
public:
    using StandardUpdateDriver::StandardUpdateDriver;
    void showUserInitiatedUpdateCheck(UpdateCancellation cancellation) override;
    void showUpdateNotFound(const UpdateError& error, UpdateAcknowledgement acknowledgement) override;
    void showUpdaterError(const UpdateError& error, UpdateAcknowledgement acknowledgement) override;
    void dismissUpdateInstallation() override;

    QStringList events;
    UpdateCancellation cancellation;
    UpdateAcknowledgement acknowledgement;
};

class Environment {
public:
    Environment();
    ~Environment();

    UpdateTest::BundleInfo info;
    // The key entry as written; none leaves it out. A valid key by default.
    std::optional<QString> keyEntry;
    // Written raw in place of the key string ("<integer>42</integer>").
    QString rawKeyElement;
    // Makes the driver in place of a QuietDriver when set.
    AppUpdater::DriverFactory makeDriver;
    // The service creates its own driver, the agent update driver.
    bool ownDriver = false;

    std::unique_ptr<AppUpdater> make();
    // Signs and serves the feed offering the release `version` (`build`), a
    // whole application folder of that version.
    void offer(const QString& version, qint64 build);

    Defaults& defaults() { return *defaults_; }
    UpdateTest::LocalFeedServer& server() { return server_; }
    QuietDriver* driver() const { return driver_; }
    int activations() const { return activations_.count(); }
    QString bundle() const { return bundle_; }

private:
    QTemporaryDir root_;
    QTemporaryDir config_;
    std::unique_ptr<Defaults> defaults_;
    UpdateTest::SigningKeys keys_ = UpdateTest::SigningKeys::generate();
    UpdateTest::LocalFeedServer server_;
    QuietDriver* driver_ = nullptr;
    CountingActivation activations_;
    QString bundle_;
};

// Closes whatever modal window is open once `ms` have passed, so that an alert
// nobody answers fails its test instead of hanging the suite.
class ModalRescue {
public:
    explicit ModalRescue(int ms);

private:
    QTimer timer_;
};

// Reads the service's agent status every 20 ms, as an agent does, and runs `act`
// once, the first time the status offers to dismiss a result.
class OnceDismissable {
public:
    OnceDismissable(const AppUpdater& service, std::function<void()> act);

private:
    QTimer poll_;
};

} // namespace UpdatesTest
