#pragma once

#include "LibraryPresentation.h"
#include "Script.h"
#include "ScriptEditor.h"

#include <QPointer>
#include <QStackedWidget>

class ContentUnavailableView;
class Defaults;
class DeletedScriptView;
class FilePicker;
class LibraryModel;
class ProminentButton;

class ScriptRowCache;
class Session;
class WallClock;

// The library window's detail column ("detail-pane"): the editor for the one
// chosen script outside Recently Deleted ("editor-page"), the deleted-script
// view for one chosen in Recently Deleted, and otherwise the selection
// placeholder over the themed background ("selection-placeholder", with "New
// script" in an empty selection under "Scripts"). The editor is made anew only
// when another script is chosen or the page changes, so editing keeps its
// popover, caret and scroll. Its save callback saves the store; its open-reader
// callback saves (a failure is reported and does not stop it), prepares the
// session with the script as it is in memory and asks for the reader.
class DetailPane : public QStackedWidget {
    Q_OBJECT

public:
    DetailPane(LibraryModel& library, Session& session, Defaults& defaults, ScriptRowCache& cache, FilePicker& picker,
               const WallClock& clock, QWidget* parent = nullptr);
    ~DetailPane() override;

    LibraryPresentation::Detail::Kind kind() const { return kind_; }
    ScriptEditor* editor() const;
    DeletedScriptView* deletedView() const { return deleted_; }
    QWidget* placeholder() const { return placeholder_; }
    ContentUnavailableView* placeholderContent() const { return placeholderContent_; }
    ProminentButton* placeholderNewScript() const { return newScript_; }

    // The title the window shows for the detail: the edited script's title as
    // stored; none without an editor.
    std::optional<QString> navigationTitle() const;

signals:
    // The open-reader callback has prepared the session: open the reader. Sent
    // on the turn of the event loop after the prepare.
    void readerRequested();
    void navigationTitleChanged();
    // The editor shown changed (made, replaced or gone).
    void editorChanged();

private:
    void refresh();
    void openReader(Script* script);

    LibraryModel& library_;
    Session& session_;
    Defaults& defaults_;
    ScriptRowCache& cache_;
    FilePicker& picker_;
    const WallClock& clock_;

    QWidget* placeholder_ = nullptr;
    ContentUnavailableView* placeholderContent_ = nullptr;
    ProminentButton* newScript_ = nullptr;
    QWidget* editorPage_ = nullptr;
    QPointer<ScriptEditor> editor_;
    DeletedScriptView* deleted_ = nullptr;

    LibraryPresentation::Detail::Kind kind_ = LibraryPresentation::Detail::Kind::placeholder;
    QPointer<Script> shown_;
};
