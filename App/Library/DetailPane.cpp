/*
 * Switches the detail column between three stacked pages: the placeholder, an editor page that
 * holds one ScriptEditor, and the deleted-script view. Which page applies comes from
 * LibraryPresentation::detail for the library's current state. Library signals about selection,
 * section, filter and query all lead to refresh. refresh compares the new detail with the
 * remembered kind_ and shown_, and rebuilds the editor only when they differ. The editor's read
 * callback runs openReader, which saves, prepares the session and queues readerRequested.
 */
#include "DetailPane.h"

#include "ContentUnavailableView.h"
#include "DeletedScriptView.h"
#include "KeyNotation.h"
#include "LibraryKeys.h"
#include "LibraryModel.h"
#include "ProminentButton.h"
#include "ReaderWindow.h"
#include "Script.h"
#include "ScriptEditor.h"
#include "Session.h"
#include "WoodlandLibraryBackground.h"

#include <QVBoxLayout>

DetailPane::DetailPane(LibraryModel& library, Session& session, Defaults& defaults, ScriptRowCache& cache,
                       FilePicker& picker, const WallClock& clock, QWidget* parent)
    : QStackedWidget(parent)
    , library_(library)
    , session_(session)
    , defaults_(defaults)
    , cache_(cache)
    , picker_(picker)
    , clock_(clock)
{
    setObjectName(QStringLiteral("detail-pane"));

    // The placeholder lies on the themed background, which fills it from behind.
    placeholder_ = new QWidget(this);
    placeholder_->setObjectName(QStringLiteral("selection-placeholder"));
    placeholder_->setAutoFillBackground(false);
    new WoodlandLibraryBackground(false, placeholder_);
    placeholderContent_ = new ContentUnavailableView(placeholder_);
    // The button gets no parent here; addActionWidget hands it to the placeholder content, which
    // takes it.
    newScript_ = new ProminentButton(QStringLiteral("New script"), QStringLiteral("square.and.pencil"));
    newScript_->setObjectName(QStringLiteral("placeholder-new-script"));
    newScript_->setToolTip(QStringLiteral("New script (%1)").arg(KeyNotation::text(LibraryKeys::newScript)));
    connect(newScript_, &QAbstractButton::clicked, &library_, &LibraryModel::newScript);
    placeholderContent_->addActionWidget(newScript_);
    auto* placeholderLayout = new QVBoxLayout(placeholder_);
    placeholderLayout->addStretch(1);
    placeholderLayout->addWidget(placeholderContent_);
    placeholderLayout->addStretch(1);
    addWidget(placeholder_);

    editorPage_ = new QWidget(this);
    editorPage_->setObjectName(QStringLiteral("editor-page"));
    auto* editorLayout = new QVBoxLayout(editorPage_);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    addWidget(editorPage_);

    deleted_ = new DeletedScriptView(library_, clock_, this);
    addWidget(deleted_);

    // Each of these can change which detail applies, so each reruns refresh.
    for (auto signal : {&LibraryModel::selectedChanged, &LibraryModel::sectionChanged, &LibraryModel::filteredChanged,
                        &LibraryModel::queryTextChanged})
        connect(&library_, signal, this, &DetailPane::refresh);
    // Only a change to the deleted script currently on show re-renders that view. Changes to other
    // scripts, or changes while another page is shown, are ignored here.
    connect(&library_, &LibraryModel::scriptsChanged, this, [this](const QList<Script*>& scripts) {
        if (kind_ == LibraryPresentation::Detail::Kind::deletedScript && scripts.contains(shown_.data()))
            deleted_->showScript(shown_);
    });
    refresh();
}

DetailPane::~DetailPane() = default;

ScriptEditor* DetailPane::editor() const
{
    return editor_.data();
}

std::optional<QString> DetailPane::navigationTitle() const
{
    const ScriptEditor* editor = editor_.data();
    Script* script = editor != nullptr && kind_ == LibraryPresentation::Detail::Kind::editor ? editor->script()
                                                                                             : nullptr;
    if (script == nullptr)
        return std::nullopt;
    return script->title();
}

void DetailPane::refresh()
{
    using Kind = LibraryPresentation::Detail::Kind;
    const LibraryPresentation::Detail detail = LibraryPresentation::detail(library_);
    // The editor counts as unchanged only while it still exists. If the guarded pointer was
    // cleared, the same script and kind still build a new editor.
    const bool same = detail.kind == kind_ && detail.script == shown_.data()
                      && (detail.kind != Kind::editor || editor_);
    kind_ = detail.kind;
    shown_ = detail.script;

    switch (detail.kind) {
    case Kind::editor:
        if (!same) {
            if (editor_) {
                editor_->hide();
                editor_->deleteLater();
            }
            ScriptEditor::Callbacks callbacks;
            callbacks.save = [this] { library_.save(); };
            // Captured as a guarded pointer, so a read requested after the script is destroyed
            // does nothing.
            QPointer<Script> script = detail.script;
            callbacks.read = [this, script] {
                if (script)
                    openReader(script);
            };
            // detail.script is dereferenced, so the editor kind requires a non-null script.
            editor_ = new ScriptEditor(*detail.script, defaults_, cache_, picker_, clock_, std::move(callbacks),
                                       editorPage_);
            connect(editor_, &ScriptEditor::titleChanged, this, &DetailPane::navigationTitleChanged);
            editorPage_->layout()->addWidget(editor_);
            setCurrentWidget(editorPage_);
            emit editorChanged();
            emit navigationTitleChanged();
        }
        // Returning skips the teardown below, which would otherwise delete the editor just kept or
        // made.
        return;
    case Kind::deletedScript:
        deleted_->showScript(detail.script);
        break;
    case Kind::placeholder:
        placeholderContent_->setContent(detail.label, detail.symbol, detail.description);
        newScript_->setVisible(detail.offersNewScript);
        break;
    }
    // Every non-editor kind reaches this point, so leaving the editor page drops its editor. hide
    // takes it off screen at once, while deleteLater defers destruction past any of its signals
    // still running.
    if (editor_) {
        editor_->hide();
        editor_->deleteLater();
        editor_ = nullptr;
        emit editorChanged();
        emit navigationTitleChanged();
    }
    // Both the placeholder and any other non-deleted kind show the placeholder page.
    setCurrentWidget(detail.kind == Kind::deletedScript ? static_cast<QWidget*>(deleted_) : placeholder_);
}

void DetailPane::openReader(Script* script)
{
    // A failed save is reported and the reader opens all the same.
    library_.save();
    // The session is prepared from the script object in memory, so unsaved edits reach the reader
    // even if the save failed.
    session_.prepare(*script);
    ReaderWindow::convertAhead(session_);
    // The window is built on the next turn of the event loop: the plan and the
    // window each hold the thread for a while, never both in one go.
    QMetaObject::invokeMethod(this, &DetailPane::readerRequested, Qt::QueuedConnection);
}
