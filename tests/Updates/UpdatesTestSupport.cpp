#include "UpdatesTestSupport.h"

#include "UpdateFeed.h"

#include <QApplication>
#include <QWidget>

namespace UpdatesTest {

void QuietDriver::showUserInitiatedUpdateCheck(UpdateCancellation hook)
{
    events << QStringLiteral("check");
    cancellation = std::move(hook);
}

void QuietDriver::showUpdateNotFound(const UpdateError&, UpdateAcknowledgement hook)
{
    events << QStringLiteral("not-found");
    acknowledgement = std::move(hook);
}

void QuietDriver::showUpdaterError(const UpdateError&, UpdateAcknowledgement hook)
{
    events << QStringLiteral("error");
    acknowledgement = std::move(hook);
}

void QuietDriver::dismissUpdateInstallation()
{
    events << QStringLiteral("dismiss");
}

Environment::Environment()
    : defaults_(std::make_unique<Defaults>(config_.filePath(QStringLiteral("defaults.json"))))
{
    keyEntry = keys_.publicText();
    info.feedUrl = server_.url(QStringLiteral("/feed.json")).toString();
    UpdateTest::serveFeed(server_, keys_, R"({"items":[]})");
    ApplicationActivation::install(&activations_);
}

Environment::~Environment()
{
    ApplicationActivation::install(nullptr);
}

std::unique_ptr<AppUpdater> Environment::make()
{
    UpdateTest::BundleInfo written = info;
    written.publicKey.reset();
    if (!rawKeyElement.isEmpty())
        written.extra.push_back({HostBundle::publicKeyEntryName, {}, rawKeyElement});
    else
        written.publicKey = keyEntry;
    bundle_ = UpdateTest::writeBundle(root_.path(), written);

    AppUpdater::Setup setup;
    setup.bundle = HostBundle::at(bundle_);
    setup.defaults = defaults_.get();
    setup.options.allowLocalFeeds = true;
    if (!ownDriver)
        setup.makeDriver = [this](const HostBundle& host) -> std::unique_ptr<StandardUpdateDriver> {
            if (makeDriver)
                return makeDriver(host);
            auto driver = std::make_unique<QuietDriver>(host);
            driver_ = driver.get();
            return driver;
        };
    return std::make_unique<AppUpdater>(std::move(setup));
}

void Environment::offer(const QString& version, qint64 build)
{
    UpdateTest::BundleInfo next = info;
    next.version = version;
    next.build = QString::number(build);
    next.publicKey = keys_.publicText();
    const QByteArray archive = UpdateTest::writeArchive(UpdateTest::bundleEntries(next));
    const UpdateItem item = UpdateTest::serveRelease(server_, keys_, version, build, archive);
    UpdateTest::serveFeed(
        server_, keys_,
        QByteArray::fromStdString(nlohmann::json{{"items", nlohmann::json::array({UpdateFeed::toJson(item)})}}.dump()));
}

ModalRescue::ModalRescue(int ms)
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    timer_.start(ms);
}

OnceDismissable::OnceDismissable(const AppUpdater& service, std::function<void()> act)
{
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, [this, &service, act = std::move(act)] {
        if (service.agentStatus()["can-dismiss"] != true)
            return;
        poll_.stop();
        act();
    });
    poll_.start();
}

} // namespace UpdatesTest
