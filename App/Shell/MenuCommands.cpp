#include "MenuCommands.h"

#include "LibraryKeys.h"
#include "Session.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace {

void setEnabledIfChanged(QAction* action, bool enabled)
{
    if (action->isEnabled() != enabled)
        action->setEnabled(enabled);
}

void setTextIfChanged(QAction* action, const QString& text)
{
    if (action->text() != text)
        action->setText(text);
}

void setKeyIfChanged(QAction* action, const QKeySequence& key)
{
    if (action->shortcut() != key)
        action->setShortcut(key);
}

QMenu* addMenu(QMenuBar* bar, const QString& title, const QString& name)
{
    QMenu* menu = bar->addMenu(title);
    menu->setObjectName(name);
    // The pop-up takes the window's theme.
    menu->setAttribute(Qt::WA_WindowPropagation);
    return menu;
}

} // namespace

MenuCommands::MenuCommands(Session& session, ShortcutSettings& shortcuts, QAction* settings, QAction* quit,
                           QObject* parent)
    : QObject(parent)
    , session_(session)
    , shortcuts_(shortcuts)
    , settings_(settings)
    , quit_(quit)
{
    about_ = makeCommand(QStringLiteral("About Quillory"), QStringLiteral("menu-about"));
    about_->setMenuRole(QAction::AboutRole);
    connect(about_, &QAction::triggered, this, &MenuCommands::aboutRequested);

    checkForUpdates_ = makeCommand(QStringLiteral("Check for Updates…"), QStringLiteral("menu-check-for-updates"));
    // Until the software-update service says a check can start.
    checkForUpdates_->setEnabled(false);
    connect(checkForUpdates_, &QAction::triggered, this, &MenuCommands::checkForUpdatesRequested);

    toggleSidebar_ = makeCommand(QStringLiteral("Toggle sidebar"), QStringLiteral("menu-toggle-sidebar"));
    connect(toggleSidebar_, &QAction::triggered, this, &MenuCommands::toggleSidebar);
    playback_ = makeCommand(QStringLiteral("Play"), QStringLiteral("menu-playback"));
    connect(playback_, &QAction::triggered, this, &MenuCommands::togglePlayback);
    restart_ = makeCommand(QStringLiteral("Restart reading"), QStringLiteral("menu-restart-reading"));
    connect(restart_, &QAction::triggered, this, &MenuCommands::restartReading);
    closeReader_ = makeCommand(QStringLiteral("Close reader"), QStringLiteral("menu-close-reader"));
    connect(closeReader_, &QAction::triggered, this, &MenuCommands::closeReader);

    connect(&session_, &Session::rehearsalChanged, this, &MenuCommands::refreshReading);
    connect(&session_, &Session::isReadingChanged, this, &MenuCommands::refreshReading);
    connect(&session_, &Session::openedChanged, this, &MenuCommands::refreshReading);
    connect(&shortcuts_, &ShortcutSettings::bindingsChanged, this, &MenuCommands::refreshKeys);
    refreshReading();
    refreshKeys();
}

MenuCommands::~MenuCommands() = default;

QAction* MenuCommands::makeCommand(const QString& text, const QString& name)
{
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcutContext(Qt::ApplicationShortcut);
    return action;
}

QAction* MenuCommands::actionFor(ShortcutAction action) const
{
    switch (action) {
    case ShortcutAction::sidebar:
        return toggleSidebar_;
    case ShortcutAction::playback:
        return playback_;
    case ShortcutAction::restart:
        return restart_;
    case ShortcutAction::closeReader:
        return closeReader_;
    }
    return nullptr;
}

void MenuCommands::addTo(QWidget* window) const
{
    window->addActions({checkForUpdates_, settings_, quit_, toggleSidebar_, playback_, restart_, closeReader_});
}

void MenuCommands::fillMenuBar(QMenuBar* bar) const
{
    // The update check comes right after the application-information item.
    QMenu* application = addMenu(bar, QStringLiteral("&Quillory"), QStringLiteral("application-menu"));
    application->addAction(about_);
    application->addAction(checkForUpdates_);
    application->addSeparator();
    application->addAction(settings_);
    application->addSeparator();
    application->addAction(quit_);

    QMenu* view = addMenu(bar, QStringLiteral("&View"), QStringLiteral("view-menu"));
    view->addAction(toggleSidebar_);

    QMenu* reading = addMenu(bar, QStringLiteral("&Reading"), QStringLiteral("reading-menu"));
    reading->addAction(playback_);
    reading->addAction(restart_);
    reading->addAction(closeReader_);
}

QList<QKeySequence> MenuCommands::fixedKeys() const
{
    QList<QKeySequence> keys = quit_->shortcuts();
    keys += settings_->shortcuts();
    keys << LibraryKeys::newScript << LibraryKeys::openReader;
    return keys;
}

std::array<QKeySequence, 4> MenuCommands::claimKeys(const QList<QKeySequence>& fixed, const ShortcutSettings& shortcuts)
{
    QList<QKeySequence> claimed = fixed;
    std::array<QKeySequence, 4> keys;
    for (std::size_t i = 0; i < allShortcutActions.size(); ++i) {
        const QKeySequence key = shortcuts.binding(allShortcutActions[i]).shortcut();
        if (key.isEmpty() || claimed.contains(key))
            continue;
        claimed << key;
        keys[i] = key;
    }
    return keys;
}

void MenuCommands::setCanCheckForUpdates(bool can)
{
    setEnabledIfChanged(checkForUpdates_, can);
}

void MenuCommands::refreshReading()
{
    const bool open = session_.opened();
    const bool current = session_.rehearsal().current() != nullptr;
    setEnabledIfChanged(playback_, open && current);
    setEnabledIfChanged(restart_, open && current);
    setEnabledIfChanged(closeReader_, open);
    setTextIfChanged(playback_, session_.isReading() ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void MenuCommands::refreshKeys()
{
    const std::array<QKeySequence, 4> keys = claimKeys(fixedKeys(), shortcuts_);
    for (std::size_t i = 0; i < allShortcutActions.size(); ++i)
        setKeyIfChanged(actionFor(allShortcutActions[i]), keys[i]);
}

void MenuCommands::toggleSidebar()
{
    session_.setSidebarVisible(!session_.sidebarVisible());
}

void MenuCommands::togglePlayback()
{
    if (session_.opened())
        session_.toggleReading();
}

void MenuCommands::restartReading()
{
    // In place, so the rehearsal's observers hear it and reading stops; the
    // reader stays open, and pauseReading is not involved.
    if (session_.opened() && session_.rehearsal().current())
        session_.rewindReading();
}

void MenuCommands::closeReader()
{
    if (!session_.opened())
        return;
    session_.pauseReading();
    emit closeReaderRequested();
}
