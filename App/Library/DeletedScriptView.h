#pragma once

#include "Script.h"

#include <QPointer>
#include <QWidget>

class LibraryModel;
class ProminentButton;
class QPlainTextEdit;

class ThemedLabel;
class WallClock;

// What the detail column shows for one chosen script in Recently Deleted
// ("deleted-script"): its title as stored ("deleted-title"), when it was
// deleted ("deleted-note"), "Restore script" ("restore-script"), and its text,
// read-only but selectable ("deleted-body").
class DeletedScriptView : public QWidget {
    Q_OBJECT

public:
    DeletedScriptView(LibraryModel& library, const WallClock& clock, QWidget* parent = nullptr);

    // Shows `script` (null: nothing), its texts as they are now.
    void showScript(Script* script);
    Script* script() const { return script_; }

    // "Deleted 5 minutes ago. Restore this script to edit or read it."; "recently"
    // when the deletion time is unknown.
    static QString note(Script* script, double now);

private:
    LibraryModel& library_;
    const WallClock& clock_;
    QPointer<Script> script_;
    ThemedLabel* title_ = nullptr;
    ThemedLabel* note_ = nullptr;
    ProminentButton* restore_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QString shownBody_;
};
