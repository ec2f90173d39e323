#pragma once

#include <QLocale>
#include <QString>

#include <optional>

class ContextSaver;
class Defaults;
class FilePicker;
class ScriptContext;
class Session;
class ShortcutSettings;
class WallClock;

// What a library window works with: the run's models from the shell, and the
// seams tests replace (null for the real ones).
struct LibraryEnvironment {
    // The store's main context; null when the store failed to open.
    ScriptContext* context = nullptr;
    // Why the store failed to open; present exactly when `context` is null.
    std::optional<QString> storageError;
    Session* session = nullptr;
    ShortcutSettings* shortcuts = nullptr;
    Defaults* defaults = nullptr;

    const WallClock* clock = nullptr;
    ContextSaver* saver = nullptr;
    FilePicker* picker = nullptr;
    QLocale locale = QLocale::system();
};
