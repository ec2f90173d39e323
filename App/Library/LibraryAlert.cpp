/*
 * Builds a window-modal dialog from a heading label, a message label that hides while empty, and a
 * button box whose buttons close the dialog according to their role. addButton records which
 * button closed it. setDefaultButton picks the Return button and, optionally, the Escape one.
 * keyPressEvent sends a bare Escape to that button.
 */
#include "LibraryAlert.h"

#include "MakerPalette.h"
#include "ThemedLabel.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

LibraryAlert::LibraryAlert(const QString& name, const QString& heading, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(name);
    setWindowModality(Qt::WindowModal);
    // The alert deletes itself once closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(heading);

    heading_ = new ThemedLabel(heading, MakerPalette::ink, this);
    heading_->setObjectName(QStringLiteral("alert-heading"));
    heading_->setFontSize(15, QFont::Bold);
    heading_->setWordWrap(true);
    message_ = new ThemedLabel(QString(), MakerPalette::body, this);
    message_->setObjectName(QStringLiteral("alert-message"));
    message_->setFontSize(13);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_->hide();
    buttons_ = new QDialogButtonBox(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(10);
    layout->addWidget(heading_);
    layout->addWidget(message_);
    layout->addSpacing(8);
    layout->addWidget(buttons_);
    setMinimumWidth(380);
}

void LibraryAlert::setHeading(const QString& heading)
{
    heading_->setText(heading);
    setWindowTitle(heading);
}

QString LibraryAlert::heading() const
{
    return heading_->text();
}

void LibraryAlert::setMessage(const QString& message)
{
    message_->setText(message);
    // An empty message hides its label, so no blank gap sits between the heading and the buttons.
    message_->setVisible(!message.isEmpty());
}

QString LibraryAlert::message() const
{
    return message_->text();
}

QPushButton* LibraryAlert::addButton(const QString& text, QDialogButtonBox::ButtonRole role)
{
    QPushButton* button = buttons_->addButton(text, role);
    // Auto-default is off so Return does not go to whichever button has focus; only the button
    // given to setDefaultButton answers it.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, button, role] {
        // clicked_ is set before accept or reject, so handlers of the dialog's closing signals can
        // read which button it was.
        clicked_ = button;
        // Destructive and Yes roles accept as well, so a "Delete" button fires accepted; every
        // other role rejects.
        if (role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::DestructiveRole
            || role == QDialogButtonBox::YesRole)
            accept();
        else
            reject();
    });
    return button;
}

void LibraryAlert::setDefaultButton(QPushButton* button, bool escape)
{
    // Clears the default flag on every other button, so exactly one answers Return.
    for (QPushButton* other : findChildren<QPushButton*>())
        other->setDefault(other == button);
    button->setAutoDefault(true);
    button->setFocus();
    if (escape)
        escape_ = button;
}

void LibraryAlert::keyPressEvent(QKeyEvent* event)
{
    // Escape with any modifier, or with no escape button set, falls through to QDialog, which
    // rejects the dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && escape_ != nullptr) {
        escape_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
