#pragma once

#include "UpdateUserDriver.h"

#include <QUrl>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The standard update interface's window for a found release ("update-found"):
// which version is offered against which is installed, its release notes as
// plain text ("release-notes"), and the answers "install-update" and
// "remind-later"; an information-only release offers "learn-more" in place of
// installing. Each window answers once; closing it answers dismiss.
class UpdateFoundWindow : public QWidget {
    Q_OBJECT

public:
    static inline const QString identifier = QStringLiteral("update-found");

    UpdateFoundWindow(const QString& applicationName, const QString& installedVersion, const UpdateItem& update,
                      QWidget* parent = nullptr);
    ~UpdateFoundWindow() override;

    QLabel* title() const { return title_; }
    QLabel* description() const { return description_; }
    QPlainTextEdit* notes() const { return notes_; }
    QPushButton* installButton() const { return install_; }
    QPushButton* learnMoreButton() const { return learnMore_; }
    QPushButton* laterButton() const { return later_; }

signals:
    void answered(UpdateChoice choice);
    // An information-only release: the user wants to read about it.
    void learnMoreRequested(const QUrl& url);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void answer(UpdateChoice choice);

    bool answered_ = false;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* learnMore_ = nullptr;
    QPushButton* later_ = nullptr;
};
