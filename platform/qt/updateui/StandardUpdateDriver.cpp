#include "StandardUpdateDriver.h"

#include "UpdateFoundWindow.h"
#include "WindowPlacement.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

namespace {

// Calls a one-shot operation the driver holds and forgets it.
template <typename Hook, typename... Args>
void take(Hook& hook, Args... args)
{
    if (Hook taken = std::exchange(hook, nullptr))
        taken(args...);
}

} // namespace

StandardUpdateDriver::StandardUpdateDriver(HostBundle host, QObject* parent)
    : QObject(parent)
    , host_(std::move(host))
    , alertRunner_([](QMessageBox& alert) { return alert.exec(); })
    , urlOpener_([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
}

StandardUpdateDriver::~StandardUpdateDriver()
{
    delete status_.data();
    delete found_.data();
}

void StandardUpdateDriver::setAlertRunner(std::function<int(QMessageBox&)> runner)
{
    alertRunner_ = std::move(runner);
}

void StandardUpdateDriver::setUrlOpener(std::function<void(const QUrl&)> opener)
{
    urlOpener_ = std::move(opener);
}

UpdateStatusWindow& StandardUpdateDriver::status()
{
    if (!status_) {
        status_ = new UpdateStatusWindow(host_.name);
        connect(status_, &UpdateStatusWindow::cancelRequested, this, &StandardUpdateDriver::cancel);
        connect(status_, &UpdateStatusWindow::installRequested, this, [this] { answerReady(UpdateChoice::install); });
        connect(status_, &UpdateStatusWindow::laterRequested, this, [this] { answerReady(UpdateChoice::dismiss); });
    }
    return *status_;
}

void StandardUpdateDriver::present(QWidget* window)
{
    // Placed when it opens; once shown it stays where the user put it.
    if (!window->isVisible()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            WindowPlacement::placeOn(*window, *screen);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void StandardUpdateDriver::closeStatus()
{
    if (status_) {
        status_->hide();
        status_->deleteLater();
        status_ = nullptr;
    }
}

void StandardUpdateDriver::closeFound()
{
    if (found_) {
        found_->disconnect(this);
        found_->hide();
        found_->deleteLater();
        found_ = nullptr;
    }
}

void StandardUpdateDriver::showUserInitiatedUpdateCheck(UpdateCancellation cancellation)
{
    cancellation_ = std::move(cancellation);
    status().showChecking();
    present(status_);
}

void StandardUpdateDriver::showUpdateFound(const UpdateItem& update, const UpdateState&, UpdateReply reply)
{
    closeStatus();
    closeFound();
    cancellation_ = nullptr;
    offeredVersion_ = update.version;
    found_ = new UpdateFoundWindow(host_.name, host_.version, update);
    connect(found_, &UpdateFoundWindow::learnMoreRequested, this, [this](const QUrl& url) { urlOpener_(url); });
    connect(found_, &UpdateFoundWindow::answered, this, [this, reply](UpdateChoice choice) {
        closeFound();
        reply(choice);
    });
    present(found_);
}

void StandardUpdateDriver::showUpdateNotFound(const UpdateError& error, UpdateAcknowledgement acknowledgement)
{
    runResultAlert(QStringLiteral("You're up to date!"), error, std::move(acknowledgement));
}

void StandardUpdateDriver::showUpdaterError(const UpdateError& error, UpdateAcknowledgement acknowledgement)
{
    runResultAlert(QStringLiteral("Update Error!"), error, std::move(acknowledgement));
}

void StandardUpdateDriver::runResultAlert(const QString& heading, const UpdateError& error,
                                          UpdateAcknowledgement acknowledgement)
{
    closeStatus();
    closeFound();
    cancellation_ = nullptr;
    readyReply_ = nullptr;

    QMessageBox alert(error.kind == UpdateError::Kind::noUpdate ? QMessageBox::Information : QMessageBox::Warning,
                      host_.name, heading, QMessageBox::Ok);
    alert.setObjectName(resultAlertIdentifier);
    alert.setWindowModality(Qt::ApplicationModal);
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(error.description);
    // The description may quote addresses and paths: never markup.
    if (auto* informative = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    alertRunner_(alert);
    if (acknowledgement)
        acknowledgement();
}

void StandardUpdateDriver::showDownloadInitiated(UpdateCancellation cancellation)
{
    closeFound();
    cancellation_ = std::move(cancellation);
    status().showDownloading();
    present(status_);
}

void StandardUpdateDriver::showDownloadDidReceiveExpectedContentLength(qint64 length)
{
    if (status_)
        status_->setExpectedLength(length);
}

void StandardUpdateDriver::showDownloadDidReceiveData(qint64 length)
{
    if (status_)
        status_->addReceived(length);
}

void StandardUpdateDriver::showExtractionStarted()
{
    cancellation_ = nullptr;
    status().showExtracting();
    present(status_);
}

void StandardUpdateDriver::showReadyToInstallAndRelaunch(UpdateReply reply)
{
    cancellation_ = nullptr;
    readyReply_ = std::move(reply);
    status().showReady(offeredVersion_);
    present(status_);
}

void StandardUpdateDriver::showInstallingUpdate()
{
    readyReply_ = nullptr;
    status().showInstalling();
    present(status_);
}

void StandardUpdateDriver::dismissUpdateInstallation()
{
    cancellation_ = nullptr;
    readyReply_ = nullptr;
    closeFound();
    closeStatus();
}

void StandardUpdateDriver::cancel()
{
    closeStatus();
    take(cancellation_);
}

void StandardUpdateDriver::answerReady(UpdateChoice choice)
{
    if (!readyReply_)
        return;
    if (choice != UpdateChoice::install)
        closeStatus();
    take(readyReply_, choice);
}
