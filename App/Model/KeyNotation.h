#pragma once

#include <QKeySequence>
#include <QString>

// Key texts as this desktop writes them, the way its menus show a shortcut:
// "Ctrl+B", "Ctrl+Shift+P", "Ctrl+Alt+S", "Ctrl+Return". Every key text the
// application shows (menus, hover help, the Shortcuts pane) is built here, so
// they always agree.
namespace KeyNotation {

// The text of a chord, exactly as a menu's shortcut column shows it.
QString text(const QKeySequence& keys);

// The modifiers written as in text(), followed by `key` as given: the same
// notation for a key that makes no chord (a hand-edited binding).
QString text(Qt::KeyboardModifiers modifiers, const QString& key);

// One modifier's name as text() writes it: "Ctrl", "Shift", "Alt".
QString name(Qt::KeyboardModifier modifier);

} // namespace KeyNotation
