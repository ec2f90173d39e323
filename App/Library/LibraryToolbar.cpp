#include "LibraryToolbar.h"

#include "DetailPane.h"
#include "KeyNotation.h"
#include "LibraryKeys.h"
#include "LibraryModel.h"
#include "MakerPalette.h"
#include "ScriptEditor.h"
#include "Session.h"
#include "ShortcutSettings.h"
#include "SymbolIcon.h"

#include <QAction>
#include <QPainter>
#include <QToolButton>

namespace {

using Action = LibraryPresentation::Action;

// Object names of the selection buttons; tests and accessibility tools find them by these.
const std::pair<Action, const char*> selectionNames[] = {
    {Action::restore, "restore-scripts"},     {Action::deletePermanently, "delete-permanently"},
    {Action::rename, "rename-script"},        {Action::pin, "pin-scripts"},
    {Action::duplicate, "duplicate-scripts"}, {Action::archive, "archive-scripts"},
    {Action::trash, "delete-scripts"},
};

} // namespace

LibraryToolbar::LibraryToolbar(LibraryModel& library, Session& session, ShortcutSettings& shortcuts, DetailPane& detail,
                               QWidget* parent)
    : QToolBar(parent)
    , library_(library)
    , session_(session)
    , shortcuts_(shortcuts)
    , detail_(detail)
{
    setObjectName(QStringLiteral("library-toolbar"));
    setWindowTitle(QStringLiteral("Library toolbar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(18, 18));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    toggleViewAction()->setVisible(false);

    toggle_ = addCommand(QStringLiteral("Hide sidebar"), QStringLiteral("sidebar.left"),
                         QStringLiteral("sidebar-toggle"));
    connect(toggle_, &QAction::triggered, this, [this] { session_.setSidebarVisible(!session_.sidebarVisible()); });

    new_ = addCommand(QStringLiteral("New script"), QStringLiteral("square.and.pencil"), QStringLiteral("new-script"));
    new_->setShortcut(LibraryKeys::newScript);
    new_->setShortcutContext(Qt::WindowShortcut);
    new_->setToolTip(QStringLiteral("New script (%1)").arg(KeyNotation::text(LibraryKeys::newScript)));
    connect(new_, &QAction::triggered, &library_, &LibraryModel::newScript);

    import_ = addCommand(QStringLiteral("Import text"), QStringLiteral("square.and.arrow.down"),
                         QStringLiteral("import-text"));
    import_->setToolTip(QStringLiteral("Import a text file"));
    connect(import_, &QAction::triggered, &library_, [this] { library_.setImporting(true); });

    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);

    for (const auto& [action, name] : selectionNames) {
        QAction* button = addCommand(QString(), QString(), QString::fromLatin1(name));
        connect(button, &QAction::triggered, this,
                [this, which = action] { LibraryPresentation::performToolbar(library_, which); });
        selection_.insert(action, button);
    }

    exportSeparator_ = addSeparator();
    export_ = addCommand(QStringLiteral("Export text"), QStringLiteral("square.and.arrow.up"),
                         QStringLiteral("export-text"));
    connect(export_, &QAction::triggered, this, [this] {
        if (ScriptEditor* editor = detail_.editor())
            editor->exportText();
    });

    connect(&session_, &Session::sidebarVisibleChanged, this, &LibraryToolbar::refreshToggle);
    connect(&shortcuts_, &ShortcutSettings::bindingsChanged, this, &LibraryToolbar::refreshToggle);
    for (auto signal : {&LibraryModel::selectedChanged, &LibraryModel::sectionChanged, &LibraryModel::filteredChanged,
                        &LibraryModel::queryTextChanged})
        connect(&library_, signal, this, &LibraryToolbar::refreshSelection);
    // A pin changed elsewhere turns "Pin" into "Unpin".
    connect(&library_, &LibraryModel::scriptsChanged, this, &LibraryToolbar::refreshSelection);
    connect(&detail_, &DetailPane::editorChanged, this, &LibraryToolbar::refreshExport);
    refreshToggle();
    refreshSelection();
    refreshExport();
}

QAction* LibraryToolbar::addCommand(const QString& title, const QString& symbol, const QString& name)
{
    QAction* action = addAction(title);
    action->setObjectName(name);
    if (!symbol.isEmpty()) {
        action->setIcon(SymbolIcon::make(symbol));
        action->setProperty("symbol", symbol);
    }
    if (QWidget* button = widgetForAction(action)) {
        button->setObjectName(name);
        button->setAccessibleName(title);
        // Reachable from the keyboard, after the window's own controls.
        button->setFocusPolicy(Qt::TabFocus);
    }
    return action;
}

void LibraryToolbar::refreshToggle()
{
    const QString title = session_.sidebarVisible() ? QStringLiteral("Hide sidebar") : QStringLiteral("Show sidebar");
    toggle_->setText(title);
    toggle_->setToolTip(shortcuts_.help(title, ShortcutAction::sidebar));
    if (QWidget* button = widgetForAction(toggle_))
        button->setAccessibleName(title);
}

void LibraryToolbar::refreshSelection()
{
    for (QAction* action : std::as_const(selection_))
        action->setVisible(false);
    const QList<LibraryPresentation::Entry> entries = LibraryPresentation::toolbar(library_);
    for (const LibraryPresentation::Entry& entry : entries) {
        QAction* action = selection_.value(entry.action);
        if (action == nullptr)
            continue;
        if (action->text() != entry.title)
            action->setText(entry.title);
        if (action->toolTip() != entry.help)
            action->setToolTip(entry.help);
        if (action->property("symbol").toString() != entry.symbol) {
            action->setIcon(SymbolIcon::make(entry.symbol));
            action->setProperty("symbol", entry.symbol);
        }
        action->setEnabled(entry.enabled);
        action->setVisible(true);
        if (QWidget* button = widgetForAction(action))
            button->setAccessibleName(entry.title);
    }
}

void LibraryToolbar::refreshExport()
{
    const bool editing = detail_.editor() != nullptr;
    export_->setVisible(editing);
    exportSeparator_->setVisible(editing);
}

void LibraryToolbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), MakerPalette::canvas.resolved(this));
    painter.fillRect(QRect(0, height() - 1, width(), 1), MakerPalette::rule.resolved(this));
}
