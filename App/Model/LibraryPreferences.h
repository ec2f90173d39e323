#pragma once

#include "Preferences.h"

#include <QString>

class Defaults;

// The library's two preferences, by the names the library code uses; each is
// declared in the preference table.
namespace LibraryPreferences {
inline const QString& sortKey = Preferences::librarySort.key;
inline const QString& initializedKey = Preferences::libraryInitialized.key;

// The sort mode as stored, compared literally by its readers.
QString sortMode(const Defaults& defaults);
// Whether the first-run sample has been inserted.
bool initialized(const Defaults& defaults);
} // namespace LibraryPreferences
