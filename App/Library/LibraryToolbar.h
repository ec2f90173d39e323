#pragma once

#include "LibraryPresentation.h"

#include <QHash>
#include <QToolBar>

class DetailPane;
class LibraryModel;
class QAction;
class Session;
class ShortcutSettings;

// The library window's toolbar ("library-toolbar"): the sidebar toggle ("Hide
// sidebar" or "Show sidebar", its help naming the sidebar shortcut), "New
// script" ("new-script", Ctrl+N) and "Import text" ("import-text"), the
// selection group of the section shown, which acts on the chosen scripts
// ("restore-scripts", "delete-permanently"; or "rename-script", "pin-scripts",
// "duplicate-scripts", "archive-scripts", "delete-scripts"), and, while the
// editor shows, "Export text" ("export-text"). Titles, enabling and help follow
// the library model at once; a button reads the chosen scripts when pressed.
// It lies on the canvas colour, with a hairline below.
class LibraryToolbar : public QToolBar {
    Q_OBJECT

public:
    LibraryToolbar(LibraryModel& library, Session& session, ShortcutSettings& shortcuts, DetailPane& detail,
                   QWidget* parent = nullptr);

    QAction* sidebarToggle() const { return toggle_; }
    QAction* newScript() const { return new_; }
    QAction* importText() const { return import_; }
    QAction* exportText() const { return export_; }
    // The selection button for `action`.
    QAction* selectionAction(LibraryPresentation::Action action) const { return selection_.value(action); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAction* addCommand(const QString& title, const QString& symbol, const QString& name);
    void refreshToggle();
    void refreshSelection();
    void refreshExport();

    LibraryModel& library_;
    Session& session_;
    ShortcutSettings& shortcuts_;
    DetailPane& detail_;
    QAction* toggle_ = nullptr;
    QAction* new_ = nullptr;
    QAction* import_ = nullptr;
    QAction* export_ = nullptr;
    QAction* exportSeparator_ = nullptr;
    QHash<LibraryPresentation::Action, QAction*> selection_;
};
