/*
 * Builds the update driver and updater from a Setup, but only when the bundle's public key entry
 * decodes to a signing key; otherwise it records a start-up error. Once built, the updater's
 * settings and check date are copied into fields here and re-announced. The agent status joins the
 * driver's own report with those fields.
 */
#include "AppUpdater.h"

#include "AgentUpdateActions.h"
#include "AgentUpdateCommands.h"
#include "AgentUpdateDriver.h"
#include "ApplicationActivation.h"
#include "Defaults.h"
#include "StandardUpdateDriver.h"
#include "UpdateSigningKey.h"

AppUpdater::AppUpdater(QObject* parent)
    : AppUpdater(Setup{HostBundle::main(), &Defaults::standard(), {}, {}}, parent)
{
}

AppUpdater::AppUpdater(Setup setup, QObject* parent)
    : QObject(parent)
{
    setUp(std::move(setup));
}

AppUpdater::~AppUpdater()
{
    updater_.reset();
    driver_.reset();
}

void AppUpdater::setUp(Setup setup)
{
    // Without a key that decodes to exactly 32 bytes nothing is set up: no
    // driver, no updater, and the mirrors keep their first values.
    const auto key = setup.bundle.publicKeyEntry ? UpdateSigningKey::decode(setup.bundle.publicKeyEntry->toStdString())
                                                 : std::nullopt;
    // A missing key entry counts as no key; no startupErrorChanged is emitted on this path, unlike
    // a failed start below.
    if (!key) {
        startupError_ = notConfiguredMessage;
        return;
    }

    // A factory may return a driver without the agent actions; agentActions() then yields null and
    // agentStatus() reports "unavailable".
    driver_ = setup.makeDriver ? setup.makeDriver(setup.bundle) : std::make_unique<AgentUpdateDriver>(setup.bundle);
    Defaults& defaults = setup.defaults ? *setup.defaults : Defaults::standard();
    updater_ = std::make_unique<Updater>(setup.bundle, *driver_, defaults, std::move(setup.options));
    // Mirroring runs before start(), so the initial values and connections exist before the
    // updater can report anything.
    mirror();
    if (!updater_->start()) {
        // For example an updater error string "x" gives "Updates are unavailable: x"; the updater
        // and driver stay in place.
        startupError_ = unavailablePrefix + updater_->errorString();
        emit startupErrorChanged();
    }
}

void AppUpdater::mirror()
{
    Updater& updater = *updater_;
    canCheckForUpdates_ = updater.canCheckForUpdates();
    emit canCheckForUpdatesChanged(canCheckForUpdates_);
    // Direct connections set the field before the updater's call returns, so a reader right after
    // sees the new value.
    connect(
        &updater, &Updater::canCheckForUpdatesChanged, this,
        [this](bool canCheck) {
            canCheckForUpdates_ = canCheck;
            emit canCheckForUpdatesChanged(canCheck);
        },
        Qt::DirectConnection);

    automaticallyChecksForUpdates_ = updater.automaticallyChecksForUpdates();
    emit automaticallyChecksForUpdatesChanged(automaticallyChecksForUpdates_);
    connect(
        &updater, &Updater::automaticallyChecksForUpdatesChanged, this,
        [this](bool on) {
            automaticallyChecksForUpdates_ = on;
            emit automaticallyChecksForUpdatesChanged(on);
        },
        Qt::DirectConnection);

    allowsAutomaticUpdates_ = updater.allowsAutomaticUpdates();
    emit allowsAutomaticUpdatesChanged(allowsAutomaticUpdates_);
    connect(
        &updater, &Updater::allowsAutomaticUpdatesChanged, this,
        [this](bool allowed) {
            allowsAutomaticUpdates_ = allowed;
            emit allowsAutomaticUpdatesChanged(allowed);
        },
        Qt::DirectConnection);

    automaticallyDownloadsUpdates_ = updater.automaticallyDownloadsUpdates();
    emit automaticallyDownloadsUpdatesChanged(automaticallyDownloadsUpdates_);
    connect(
        &updater, &Updater::automaticallyDownloadsUpdatesChanged, this,
        [this](bool on) {
            automaticallyDownloadsUpdates_ = on;
            emit automaticallyDownloadsUpdatesChanged(on);
        },
        Qt::DirectConnection);

    lastUpdateCheckDate_ = updater.lastUpdateCheckDate();
    emit lastUpdateCheckDateChanged();
    connect(
        &updater, &Updater::lastUpdateCheckDateChanged, this,
        [this] {
            // The signal carries no value, so the date is read back from the updater.
            lastUpdateCheckDate_ = updater_->lastUpdateCheckDate();
            emit lastUpdateCheckDateChanged();
        },
        Qt::DirectConnection);
}

AgentUpdateActions* AppUpdater::agentActions() const
{
    // Null when there is no driver, or when a factory's driver does not offer the agent actions.
    return dynamic_cast<AgentUpdateActions*>(driver_.get());
}

std::optional<nlohmann::json> AppUpdater::driverStatus() const
{
    if (const AgentUpdateActions* actions = agentActions())
        return actions->agentStatus();
    return std::nullopt;
}

nlohmann::json AppUpdater::agentStatus() const
{
    nlohmann::json status;
    // Example: without a key driver_ is null, so the status is phase "unavailable", can-check
    // false and message the not-configured text.
    if (const auto reported = driver_ ? driverStatus() : std::nullopt)
        status = *reported;
    else
        status = {{"phase", "unavailable"}, {"can-install", false}, {"can-cancel", false}};
    status["can-check"] = canCheckForUpdates_;
    // The start-up error replaces any message the driver reported.
    if (startupError_)
        status["message"] = startupError_->toStdString();
    return status;
}

void AppUpdater::requestUpdateCheck()
{
    // The mirrored flag is used, so the check follows the last value the updater announced.
    if (!updater_ || !canCheckForUpdates_)
        return;
    activateApplication();
    updater_->checkForUpdates();
}

void AppUpdater::activateApplication()
{
    ApplicationActivation::current().activate();
}

std::optional<AgentResponse> AppUpdater::executeAgentUpdateCommand(const std::vector<std::string>& words)
{
    return AgentUpdateCommands::execute(*this, words);
}
