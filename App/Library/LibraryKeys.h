#pragma once

#include <QKeySequence>

// The library window's fixed keys: a new script, and opening the chosen script
// in the reader. The menu commands keep them free of the user's shortcuts.
namespace LibraryKeys {
inline const QKeySequence newScript{Qt::CTRL | Qt::Key_N};
inline const QKeySequence openReader{Qt::CTRL | Qt::Key_Return};
} // namespace LibraryKeys
