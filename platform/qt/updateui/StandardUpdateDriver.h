#pragma once

#include "HostBundle.h"
#include "UpdateFoundWindow.h"
#include "UpdateStatusWindow.h"
#include "UpdateUserDriver.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QMessageBox;

// The updater's standard user interface in Qt dialogs. Progress and the ready
// question go to one status window (UpdateStatusWindow), a found release to its
// own window with the notes as plain text (UpdateFoundWindow). Results (nothing
// newer, an error) are application-modal alerts ("update-result") run with
// exec() inside the notification, which returns once the alert is closed,
// whatever button code closed it; events, agent requests included, are served
// meanwhile by the alert's own loop.
//
// Every operation is virtual, so a driver that records the session for others
// can subclass this one and pass each notification on; dismissUpdateInstallation()
// here only closes this interface's windows and can be called on its own.
class StandardUpdateDriver : public QObject, public UpdateUserDriver {
    Q_OBJECT

public:
    static inline const QString resultAlertIdentifier = QStringLiteral("update-result");
    static inline const QString installAndRelaunchIdentifier = UpdateStatusWindow::installAndRelaunchIdentifier;

    explicit StandardUpdateDriver(HostBundle host, QObject* parent = nullptr);
    ~StandardUpdateDriver() override;

    void showUserInitiatedUpdateCheck(UpdateCancellation cancellation) override;
    void showUpdateFound(const UpdateItem& update, const UpdateState& state, UpdateReply reply) override;
    void showUpdateNotFound(const UpdateError& error, UpdateAcknowledgement acknowledgement) override;
    void showUpdaterError(const UpdateError& error, UpdateAcknowledgement acknowledgement) override;
    void showDownloadInitiated(UpdateCancellation cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(qint64 length) override;
    void showDownloadDidReceiveData(qint64 length) override;
    void showExtractionStarted() override;
    void showReadyToInstallAndRelaunch(UpdateReply reply) override;
    void showInstallingUpdate() override;
    void dismissUpdateInstallation() override;

    const HostBundle& host() const { return host_; }
    UpdateStatusWindow* statusWindow() const { return status_; }
    UpdateFoundWindow* foundWindow() const { return found_; }

    // Test seams: how a result alert runs (exec() by default; the value is the
    // code that closed it) and how a web page opens (the desktop's browser).
    void setAlertRunner(std::function<int(QMessageBox&)> runner);
    void setUrlOpener(std::function<void(const QUrl&)> opener);

private:
    UpdateStatusWindow& status();
    void present(QWidget* window);
    void closeStatus();
    void closeFound();
    void runResultAlert(const QString& heading, const UpdateError& error, UpdateAcknowledgement acknowledgement);
    void cancel();
    void answerReady(UpdateChoice choice);

    HostBundle host_;
    QPointer<UpdateStatusWindow> status_;
    QPointer<UpdateFoundWindow> found_;
    UpdateCancellation cancellation_;
    UpdateReply readyReply_;
    // The version of the release found last, which the ready question names.
    QString offeredVersion_;
    std::function<int(QMessageBox&)> alertRunner_;
    std::function<void(const QUrl&)> urlOpener_;
};
