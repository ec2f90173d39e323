#include "QuilloryApp.h"

#include "Defaults.h"
#include "LibraryWindow.h"
#include "Paths.h"
#include "ReaderWindow.h"
#include "Session.h"
#include "SettingsWindow.h"
#include "ShortcutSettings.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <exception>

namespace {

// A new window opens in the middle of the screen, as a desktop places a
// document window that has no remembered place.
void centreOnScreen(QWidget* window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

// Shows `window` in front, also when it was minimised.
void bringForward(QWidget* window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QString QuilloryApp::instanceFolder()
{
    return QString::fromStdString((Paths::applicationSupport() / "Quillory" / "Instance").string());
}

QuilloryApp::QuilloryApp(QObject* parent)
    : QObject(parent)
{
    // The library window's closing leaves the application running; Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // The run's models, in their fixed order, before any window exists.
    session_ = new Session(this);
    // The software-update service comes here, between the session and the
    // shortcut settings.
    shortcuts_ = new ShortcutSettings(Defaults::standard(), this);
    openStore();
    // With the store open, the sync controller and then the agent control come
    // here, the agent control started at once.

    quit_ = new QAction(QStringLiteral("Quit Quillory"), this);
    quit_->setObjectName(QStringLiteral("quit"));
    // Ctrl+Q, and the desktop's own Quit keys where they differ.
    QList<QKeySequence> quitKeys{QKeySequence(Qt::CTRL | Qt::Key_Q)};
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Quit)) {
        if (!quitKeys.contains(key))
            quitKeys << key;
    }
    quit_->setShortcuts(quitKeys);
    quit_->setShortcutContext(Qt::ApplicationShortcut);
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    openSettings_ = new QAction(QStringLiteral("Settings…"), this);
    openSettings_->setObjectName(QStringLiteral("open-settings"));
    openSettings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    openSettings_->setShortcutContext(Qt::ApplicationShortcut);
    openSettings_->setMenuRole(QAction::PreferencesRole);
    connect(openSettings_, &QAction::triggered, this, &QuilloryApp::openSettings);

    // However the run ends (Quit, a termination signal), nothing typed is lost.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QuilloryApp::saveUnsavedChanges);
}

QuilloryApp::~QuilloryApp()
{
    // The windows have no parent; they go before the models they show.
    delete reader_.data();
    delete settings_.data();
    delete library_.data();
}

LibraryWindow* QuilloryApp::libraryWindow() const
{
    return library_;
}

ReaderWindow* QuilloryApp::readerWindow() const
{
    return reader_;
}

SettingsWindow* QuilloryApp::settingsWindow() const
{
    return settings_;
}

void QuilloryApp::openStore()
{
    // The store opens once; a failure stays for the run and the file is left as
    // it is for the user to look at.
    try {
        storage_ = AppRuntime::makeStorage();
    } catch (const std::exception& error) {
        storageError_ = QString::fromUtf8(error.what());
    } catch (...) {
        storageError_ = QStringLiteral("The library store could not be opened.");
    }
    if (!storage_ && !storageError_)
        storageError_ = QStringLiteral("The library store could not be opened.");
}

bool QuilloryApp::saveUnsavedChanges()
{
    if (!storage_)
        return true;
    auto& context = storage_->mainContext();
    if (!context.hasChanges())
        return true;
    try {
        context.save();
        quitSaveError_.reset();
        return true;
    } catch (const std::exception& error) {
        quitSaveError_ = QStringLiteral("Could not save the library: %1").arg(QString::fromUtf8(error.what()));
        return false;
    }
}

void QuilloryApp::showLibrary()
{
    if (!library_) {
        library_ = new LibraryWindow(storageError_);
        QMenu* applicationMenu = library_->menuBar()->addMenu(QStringLiteral("&Quillory"));
        applicationMenu->setObjectName(QStringLiteral("application-menu"));
        // The pop-up takes the window's theme.
        applicationMenu->setAttribute(Qt::WA_WindowPropagation);
        applicationMenu->addAction(openSettings_);
        applicationMenu->addSeparator();
        applicationMenu->addAction(quit_);
        addCommands(library_);
        centreOnScreen(library_);
    }
    bringForward(library_);
}

void QuilloryApp::openReader()
{
    if (!reader_) {
        reader_ = new ReaderWindow(*session_, *shortcuts_, Defaults::standard());
        reader_->setAttribute(Qt::WA_DeleteOnClose);
        connect(reader_, &ReaderWindow::openLibraryRequested, this, &QuilloryApp::showLibrary);
        addCommands(reader_);
    }
    bringForward(reader_);
}

void QuilloryApp::closeReader()
{
    if (reader_)
        reader_->close();
}

void QuilloryApp::openSettings()
{
    if (!settings_) {
        settings_ = new SettingsWindow;
        // The panes join here as they exist: "Shortcuts"; "Library" (only with
        // the sync controller); "General".
        addCommands(settings_);
        centreOnScreen(settings_);
    }
    bringForward(settings_);
}

void QuilloryApp::addCommands(QWidget* window) const
{
    window->addAction(openSettings_);
    window->addAction(quit_);
}
