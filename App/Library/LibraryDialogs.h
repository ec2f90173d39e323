#pragma once

#include "LibraryAlert.h"
#include "RenameDialog.h"

#include <QObject>
#include <QPointer>

class FilePicker;

class LibraryModel;
class QWidget;

// The dialogs that hang on the library window, each shown while a piece of the
// library model's state says so and clearing that state when it closes: the
// rename dialog (`renaming`), the permanent-deletion dialog
// ("deletion-dialog", `confirmingDeletion`), the text-file picker (`importing`)
// and the attention alert ("attention-alert", while `error` holds a text, even an
// empty one). All open without blocking, so agent requests are served and the
// reader opens while one is up. A new failure replaces the message of an alert
// already open. The deletion dialog makes "Cancel" its default and Escape button,
// so a stray Return deletes nothing.
class LibraryDialogs : public QObject {
    Q_OBJECT

public:
    static inline const QString attentionHeading = QStringLiteral("Quillory needs your attention");
    static inline const QString deletionMessage = QStringLiteral(
        "This cannot be undone. Restore them instead if you may need them again.");

    LibraryDialogs(LibraryModel& library, FilePicker& picker, QWidget* window);

    // The dialogs while they are up, else null.
    RenameDialog* renameDialog() const;
    LibraryAlert* deletionDialog() const;
    LibraryAlert* attentionAlert() const;

private:
    void renamingChanged();
    void renameTextChanged();
    void confirmingDeletionChanged();
    void pendingDeletionChanged();
    void errorChanged();
    void importingChanged();

    LibraryModel& library_;
    FilePicker& picker_;
    QWidget* window_;
    QPointer<RenameDialog> rename_;
    QPointer<LibraryAlert> deletion_;
    QPointer<LibraryAlert> attention_;
};
