#include "UpdateFoundWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

UpdateFoundWindow::UpdateFoundWindow(const QString& applicationName, const QString& installedVersion,
                                     const UpdateItem& update, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(identifier);
    setWindowTitle(QStringLiteral("Software Update"));
    setAttribute(Qt::WA_QuitOnClose, false);

    title_ = new QLabel(QStringLiteral("A new version of %1 is available!").arg(applicationName), this);
    title_->setObjectName(QStringLiteral("update-found-title"));
    title_->setTextFormat(Qt::PlainText);
    QFont heading = title_->font();
    heading.setBold(true);
    heading.setPixelSize(14);
    title_->setFont(heading);

    const QString question = update.informationOnly()
                                 ? QStringLiteral(
                                     "It cannot be installed from here; learn more about it on its web page.")
                                 : QStringLiteral("Would you like to download and install it now?");
    description_ = new QLabel(QStringLiteral("%1 %2 is now available (you have %3). %4")
                                  .arg(applicationName, update.version, installedVersion, question),
                              this);
    description_->setObjectName(QStringLiteral("update-found-description"));
    description_->setTextFormat(Qt::PlainText);
    description_->setWordWrap(true);

    auto* notesHeading = new QLabel(QStringLiteral("Release notes:"), this);
    notesHeading->setTextFormat(Qt::PlainText);
    // The feed's notes are shown as written, never as markup.
    notes_ = new QPlainTextEdit(this);
    notes_->setObjectName(QStringLiteral("release-notes"));
    notes_->setReadOnly(true);
    notes_->setPlainText(update.notes);
    notesHeading->setVisible(!update.notes.isEmpty());
    notes_->setVisible(!update.notes.isEmpty());

    later_ = new QPushButton(QStringLiteral("Remind Me Later"), this);
    later_->setObjectName(QStringLiteral("remind-later"));
    install_ = new QPushButton(QStringLiteral("Install Update"), this);
    install_->setObjectName(QStringLiteral("install-update"));
    learnMore_ = new QPushButton(QStringLiteral("Learn More…"), this);
    learnMore_->setObjectName(QStringLiteral("learn-more"));
    install_->setVisible(!update.informationOnly());
    learnMore_->setVisible(update.informationOnly());
    (update.informationOnly() ? learnMore_ : install_)->setDefault(true);

    connect(later_, &QPushButton::clicked, this, [this] { answer(UpdateChoice::dismiss); });
    connect(install_, &QPushButton::clicked, this, [this] { answer(UpdateChoice::install); });
    const QUrl information = update.informationUrl;
    connect(learnMore_, &QPushButton::clicked, this, [this, information] {
        emit learnMoreRequested(information);
        answer(UpdateChoice::dismiss);
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(later_);
    buttons->addWidget(install_);
    buttons->addWidget(learnMore_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(title_);
    layout->addWidget(description_);
    layout->addWidget(notesHeading);
    layout->addWidget(notes_, 1);
    layout->addLayout(buttons);
    resize(520, update.notes.isEmpty() ? 160 : 380);
}

UpdateFoundWindow::~UpdateFoundWindow() = default;

void UpdateFoundWindow::answer(UpdateChoice choice)
{
    if (answered_)
        return;
    answered_ = true;
    hide();
    emit answered(choice);
}

void UpdateFoundWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    answer(UpdateChoice::dismiss);
}
