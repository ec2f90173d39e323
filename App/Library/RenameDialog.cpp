#include "RenameDialog.h"

#include "LibraryPresentation.h"
#include "MakerPalette.h"
#include "ThemedLabel.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

RenameDialog::RenameDialog(const QString& name, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("rename-dialog"));
    setWindowTitle(QStringLiteral("Rename script"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* heading = new ThemedLabel(QStringLiteral("Rename script"), MakerPalette::ink, this);
    heading->setObjectName(QStringLiteral("alert-heading"));
    heading->setFontSize(15, QFont::Bold);

    field_ = new QLineEdit(name, this);
    field_->setObjectName(QStringLiteral("rename-field"));
    // Past the line edit's default limit of 32767 characters, a name set later
    // would be cut, and the next edit would save the cut name.
    field_->setMaxLength(std::numeric_limits<int>::max());
    field_->setPlaceholderText(QStringLiteral("Script name"));
    field_->setAccessibleName(QStringLiteral("Script name"));
    field_->selectAll();

    auto* buttons = new QDialogButtonBox(this);
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel_->setObjectName(QStringLiteral("rename-cancel"));
    save_ = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    save_->setObjectName(QStringLiteral("rename-save"));
    save_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(field_, &QLineEdit::textChanged, this, &RenameDialog::refreshSave);
    // Every way the name changes is the user's but setName(): typing, and an
    // assistive client writing the whole text (reported as changed, not edited).
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!settingName_)
            emit nameEdited(text);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(12);
    layout->addWidget(heading);
    layout->addWidget(field_);
    layout->addWidget(buttons);
    setMinimumWidth(360);
    refreshSave();
}

void RenameDialog::setName(const QString& name)
{
    if (field_->text() == name)
        return;
    settingName_ = true;
    field_->setText(name);
    settingName_ = false;
}

void RenameDialog::refreshSave()
{
    save_->setEnabled(LibraryPresentation::canSaveRename(field_->text()));
}
