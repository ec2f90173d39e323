#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <type_traits>

#include "AppRuntime.h"

class LibraryWindow;
class QAction;
class ReaderWindow;
class Session;
class SettingsWindow;
class ShortcutSettings;

// The application: builds the long-lived models of one run in a fixed order,
// opens the script store, and opens, brings forward and closes its windows.
// Main thread only. Every model is created once, in the constructor, and lives
// until the application object goes away.
class QuilloryApp : public QObject {
    Q_OBJECT

public:
    // The store's container, as the store opening hands it over.
    using StoreContainer = std::remove_reference_t<decltype(*AppRuntime::makeStorage())>;

    // Where the one running copy of this user keeps its lock and hand-over socket:
    // beside the library it guards, so a separate home is a separate copy.
    static QString instanceFolder();
    static inline const QString instanceName = QStringLiteral("quillory");

    // Start-up: the session, the shortcut settings, then the store. Shows no window.
    explicit QuilloryApp(QObject* parent = nullptr);
    ~QuilloryApp() override;

    Session& session() const { return *session_; }
    ShortcutSettings& shortcuts() const { return *shortcuts_; }
    // The opened store, or null when opening failed.
    StoreContainer* storage() const { return storage_.get(); }
    // The failure text when opening the store failed; exactly one of this and
    // storage() is present.
    const std::optional<QString>& storageError() const { return storageError_; }

    // The open windows, or null.
    LibraryWindow* libraryWindow() const;
    ReaderWindow* readerWindow() const;
    SettingsWindow* settingsWindow() const;

    QAction* quitAction() const { return quit_; }
    QAction* settingsAction() const { return openSettings_; }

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

private:
    void openStore();
    // The shell's commands work from every window of the application.
    void addCommands(QWidget* window) const;

    // The models, in the order they are created.
    Session* session_ = nullptr;
    // The software-update service takes its place here, between the session and
    // the shortcut settings, as it already examines its signing key at creation.
    ShortcutSettings* shortcuts_ = nullptr;
    std::unique_ptr<StoreContainer> storage_;
    std::optional<QString> storageError_;
    // Over an opened store: the sync controller, then the agent control, started
    // at once.

    QAction* quit_ = nullptr;
    QAction* openSettings_ = nullptr;
    std::optional<QString> quitSaveError_;

    QPointer<LibraryWindow> library_;
    QPointer<ReaderWindow> reader_;
    QPointer<SettingsWindow> settings_;
};
