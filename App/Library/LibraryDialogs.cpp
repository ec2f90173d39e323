/*
 * Keeps the library window's dialogs in step with the library model, with each model signal tied
 * to a handler that opens, updates or closes one dialog. Dialogs are held in guarded pointers
 * because alerts delete themselves on close. The up helper also treats a hidden dialog as absent.
 * Closing a dialog writes back to the model by clearing renaming, confirmingDeletion or error. The
 * import picker clears importing instead, and lets the model drive any further change.
 */
#include "LibraryDialogs.h"

#include "FilePicker.h"
#include "LibraryAlert.h"
#include "LibraryModel.h"
#include "LibraryPresentation.h"
#include "RenameDialog.h"

#include <QLineEdit>
#include <QPushButton>

LibraryDialogs::LibraryDialogs(LibraryModel& library, FilePicker& picker, QWidget* window)
    : QObject(window)
    , library_(library)
    , picker_(picker)
    , window_(window)
{
    connect(&library_, &LibraryModel::renamingChanged, this, &LibraryDialogs::renamingChanged);
    connect(&library_, &LibraryModel::renameTextChanged, this, &LibraryDialogs::renameTextChanged);
    connect(&library_, &LibraryModel::confirmingDeletionChanged, this, &LibraryDialogs::confirmingDeletionChanged);
    connect(&library_, &LibraryModel::pendingDeletionChanged, this, &LibraryDialogs::pendingDeletionChanged);
    connect(&library_, &LibraryModel::errorChanged, this, &LibraryDialogs::errorChanged);
    connect(&library_, &LibraryModel::importingChanged, this, &LibraryDialogs::importingChanged);
    // State set before the window was built shows at once.
    renamingChanged();
    confirmingDeletionChanged();
    errorChanged();
}

namespace {

// A dialog that is up; one closing (its button just pressed) counts as gone.
template <typename Dialog>
Dialog* up(const QPointer<Dialog>& dialog)
{
    Dialog* shown = dialog.data();
    // A dialog that has been hidden but not yet deleted yields null, so handlers never update or
    // close a dialog that is already on its way out.
    return shown != nullptr && shown->isVisible() ? shown : nullptr;
}

} // namespace

RenameDialog* LibraryDialogs::renameDialog() const
{
    return up(rename_);
}

LibraryAlert* LibraryDialogs::deletionDialog() const
{
    return up(deletion_);
}

LibraryAlert* LibraryDialogs::attentionAlert() const
{
    return up(attention_);
}

void LibraryDialogs::renamingChanged()
{
    if (!library_.renaming()) {
        if (RenameDialog* dialog = renameDialog())
            dialog->close();
        return;
    }
    // A rename dialog already up is kept; later text changes reach it through renameTextChanged.
    if (renameDialog() != nullptr)
        return;
    auto* dialog = new RenameDialog(library_.renameText(), window_);
    rename_ = dialog;
    connect(dialog, &RenameDialog::nameEdited, &library_, &LibraryModel::setRenameText);
    connect(dialog, &QDialog::accepted, &library_, &LibraryModel::commitRename);
    // Any close, whether accepted or cancelled, clears renaming in the model.
    connect(dialog, &QDialog::finished, &library_, [this] { library_.setRenaming(false); });
    dialog->open();
}

void LibraryDialogs::renameTextChanged()
{
    if (RenameDialog* dialog = renameDialog())
        dialog->setName(library_.renameText());
}

void LibraryDialogs::confirmingDeletionChanged()
{
    if (!library_.confirmingDeletion()) {
        if (LibraryAlert* dialog = deletionDialog())
            dialog->close();
        return;
    }
    if (deletionDialog() != nullptr)
        return;
    auto* dialog = new LibraryAlert(QStringLiteral("deletion-dialog"),
                                    LibraryPresentation::deletionTitle(library_.pendingDeletion().size()), window_);
    deletion_ = dialog;
    dialog->setMessage(deletionMessage);
    QPushButton* remove = dialog->addButton(QStringLiteral("Delete permanently"), QDialogButtonBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirm-deletion"));
    QPushButton* cancel = dialog->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel-deletion"));
    // Cancel is both the default and the Escape button, so Return and Escape both keep the
    // scripts; only a click on "Delete permanently" confirms.
    dialog->setDefaultButton(cancel, true);
    connect(dialog, &QDialog::accepted, &library_, &LibraryModel::confirmDeletion);
    // Any close clears confirmingDeletion, including a confirmed one.
    connect(dialog, &QDialog::finished, &library_, [this] { library_.setConfirmingDeletion(false); });
    dialog->open();
}

void LibraryDialogs::pendingDeletionChanged()
{
    // The dialog counts the latest request.
    if (LibraryAlert* dialog = deletionDialog())
        dialog->setHeading(LibraryPresentation::deletionTitle(library_.pendingDeletion().size()));
}

void LibraryDialogs::errorChanged()
{
    const std::optional<QString> error = library_.error();
    if (!error) {
        if (LibraryAlert* alert = attentionAlert())
            alert->close();
        return;
    }
    // A further failure while the alert is up replaces its message instead of opening a second
    // alert.
    if (LibraryAlert* alert = attentionAlert()) {
        alert->setMessage(*error);
        return;
    }
    // The alert opens for any error text, even an empty one; its message label then stays hidden.
    auto* alert = new LibraryAlert(QStringLiteral("attention-alert"), attentionHeading, window_);
    attention_ = alert;
    alert->setMessage(*error);
    QPushButton* ok = alert->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("attention-ok"));
    alert->setDefaultButton(ok, false);
    // However it closes, the failure has been seen.
    connect(alert, &QDialog::finished, &library_, [this] { library_.setError(std::nullopt); });
    alert->open();
}

void LibraryDialogs::importingChanged()
{
    if (!library_.importing())
        return;
    // The picker may answer after the model is gone; the guarded pointer makes the callback do
    // nothing then.
    QPointer<LibraryModel> library = &library_;
    picker_.chooseTextFile(window_, [library](const std::optional<QString>& path) {
        if (!library)
            return;
        // Importing is cleared for either answer; a cancelled picker simply imports nothing.
        library->setImporting(false);
        if (path)
            library->importScript(*path);
    });
}
