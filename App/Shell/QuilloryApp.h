#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <type_traits>

#include "AppRuntime.h"

class AboutWindow;
class AppUpdater;
class FallbackFontWarmer;
class LibraryWindow;
class MenuCommands;
class QAction;
class QuilloryAgentControl;
class ReaderWindow;
class ScriptCloudSync;
class Session;
class SettingsWindow;
class ShortcutSettings;

// The application: builds the long-lived models of one run in a fixed order,
// opens the script store, and opens, brings forward and closes its windows.
// Main thread only. Every model is created once, in the constructor, and lives
// until the application object goes away.
//
// While it exists no window can keep the application running: a request to
// quit (Quit, `app quit`, a termination signal, the desktop session's logout,
// the install of an update) asks every window to close and then ends the run,
// whatever the windows answered.
class QuilloryApp : public QObject {
    Q_OBJECT

public:
    // The store's container, as the store opening hands it over.
    using StoreContainer = std::remove_reference_t<decltype(*AppRuntime::makeStorage())>;

    // Where the one running copy of this user keeps its lock and hand-over socket:
    // the user's private runtime folder, else a private folder of this user in
    // /tmp. Never fails; the hand-over checks the folder when it sets up.
    static QString instanceFolder();
    // The lock's and the socket's name, one per library folder, so a separate
    // home is a separate copy.
    static QString instanceName();

    // Start-up: the session, the software-update service, the shortcut settings,
    // then the store. Shows no window.
    explicit QuilloryApp(QObject* parent = nullptr);
    ~QuilloryApp() override;

    Session& session() const { return *session_; }
    AppUpdater& updater() const { return *updater_; }
    ShortcutSettings& shortcuts() const { return *shortcuts_; }
    // The opened store, or null when opening failed.
    StoreContainer* storage() const { return storage_.get(); }
    // The failure text when opening the store failed; exactly one of this and
    // storage() is present.
    const std::optional<QString>& storageError() const { return storageError_; }
    // The cloud sync controller, present exactly when the store opened.
    ScriptCloudSync* sync() const { return sync_; }
    // The agent control; none when the store did not open.
    QuilloryAgentControl* agentControl() const { return agentControl_; }

    // The open windows, or null.
    LibraryWindow* libraryWindow() const;
    ReaderWindow* readerWindow() const;
    SettingsWindow* settingsWindow() const;
    AboutWindow* aboutWindow() const;
    // Opens the reader's fallback fonts a while after the library first shows;
    // null before.
    FallbackFontWarmer* fontWarmer() const { return fontWarmer_; }

    QAction* quitAction() const { return quit_; }
    QAction* settingsAction() const { return openSettings_; }
    MenuCommands& commands() const { return *commands_; }

    // Saves whatever the store's main context holds unsaved. Runs when the
    // application is about to quit (after Quit or a termination signal). Returns false and keeps the reason in
    // quitSaveError() when saving failed.
    bool saveUnsavedChanges();
    const std::optional<QString>& quitSaveError() const { return quitSaveError_; }

public slots:
    // Opens the library window, or brings it forward when open.
    void showLibrary();
    // Opens the reader window, or brings it forward when open.
    void openReader();
    // Closes the reader window when open. Reading is not paused here.
    void closeReader();
    // Opens the Settings window, or brings it forward when open.
    void openSettings();
    // Opens "About Quillory" for the running application's folder, or brings it
    // forward when open.
    void openAbout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openStore();
    // Opens the window or brings it forward, activating it only when `activate`.
    void presentLibrary(bool activate);
    void presentReader(bool activate);
    // The shell's commands work from every window of the application.
    void addCommands(QWidget* window) const;
    void warmReaderFonts();

    // The models, in the order they are created.
    Session* session_ = nullptr;
    // Between the session and the shortcut settings: it already examines its
    // signing key and starts the updater at creation.
    AppUpdater* updater_ = nullptr;
    ShortcutSettings* shortcuts_ = nullptr;
    std::unique_ptr<StoreContainer> storage_;
    std::optional<QString> storageError_;
    // Over an opened store: the sync controller, then the agent control, started
    // at once.
    ScriptCloudSync* sync_ = nullptr;
    QuilloryAgentControl* agentControl_ = nullptr;

    QAction* quit_ = nullptr;
    QAction* openSettings_ = nullptr;
    MenuCommands* commands_ = nullptr;
    std::optional<QString> quitSaveError_;
    FallbackFontWarmer* fontWarmer_ = nullptr;

    QPointer<LibraryWindow> library_;
    QPointer<ReaderWindow> reader_;
    QPointer<SettingsWindow> settings_;
    QPointer<AboutWindow> about_;
};
