#pragma once

#include "ShortcutSettings.h"

#include <QKeySequence>
#include <QList>
#include <QObject>

#include <array>

class QAction;
class QMenuBar;
class QWidget;
class Session;

// The application's menu commands: "About Quillory", "Check for Updates…",
// "Toggle sidebar", "Play" or "Pause", "Restart reading" and "Close reader",
// beside the shell's Settings… and Quit. One object for the run. Every top-level
// window carries all of them, so their keys work in whichever window (or
// popover) is in front, also while the library window is closed; the library
// window shows them in its menu bar under "Quillory", "View" and "Reading".
//
// Titles, enabling and keys follow the session and the shortcut bindings; each
// is set only when it differs, since the session notifies on every display frame
// while reading.
//
// Object names: "menu-about", "menu-check-for-updates", "menu-toggle-sidebar",
// "menu-playback", "menu-restart-reading", "menu-close-reader"; menus
// "application-menu", "view-menu", "reading-menu".
class MenuCommands : public QObject {
    Q_OBJECT

public:
    // `settings` and `quit` are the shell's own commands; their keys are fixed.
    MenuCommands(Session& session, ShortcutSettings& shortcuts, QAction* settings, QAction* quit,
                 QObject* parent = nullptr);
    ~MenuCommands() override;

    QAction* aboutAction() const { return about_; }
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* toggleSidebarAction() const { return toggleSidebar_; }
    QAction* playbackAction() const { return playback_; }
    QAction* restartAction() const { return restart_; }
    QAction* closeReaderAction() const { return closeReader_; }
    // The command that carries `action`'s shortcut.
    QAction* actionFor(ShortcutAction action) const;

    // Gives `window` every command, so their keys work while it is in front.
    void addTo(QWidget* window) const;
    // The library window's menus: "Quillory" (About, the update check, Settings…, Quit),
    // "View" and "Reading". There is no New command.
    void fillMenuBar(QMenuBar* bar) const;

    // The keys of commands that are not configurable: Quit, Settings…, and the
    // library window's new script (Ctrl+N) and open in reader (Ctrl+Return).
    QList<QKeySequence> fixedKeys() const;

    // The key each shortcut action gets, in the order of allShortcutActions: its
    // binding's chord, unless a fixed command or an earlier action already holds
    // it. Two enabled commands on one chord would both go dead, and loaded
    // bindings are used unchecked, so the first claimant keeps it.
    static std::array<QKeySequence, 4> claimKeys(const QList<QKeySequence>& fixed, const ShortcutSettings& shortcuts);

public slots:
    // Enables "Check for Updates…"; the software-update service feeds this.
    void setCanCheckForUpdates(bool can);

signals:
    // "About Quillory" was chosen.
    void aboutRequested();
    // "Check for Updates…" was chosen.
    void checkForUpdatesRequested();
    // "Close reader" paused the reading; the reader window is to close now.
    void closeReaderRequested();

private:
    QAction* makeCommand(const QString& text, const QString& name);
    void refreshReading();
    void refreshKeys();
    void toggleSidebar();
    void togglePlayback();
    void restartReading();
    void closeReader();

    Session& session_;
    ShortcutSettings& shortcuts_;
    QAction* settings_;
    QAction* quit_;
    QAction* about_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* toggleSidebar_ = nullptr;
    QAction* playback_ = nullptr;
    QAction* restart_ = nullptr;
    QAction* closeReader_ = nullptr;
};
