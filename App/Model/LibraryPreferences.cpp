/*
 * Reads the library's sort mode and first-run flag through their preference table entries.
 */
#include "LibraryPreferences.h"

namespace LibraryPreferences {

QString sortMode(const Defaults& defaults)
{
    return Preferences::librarySort.read(defaults);
}

bool initialized(const Defaults& defaults)
{
    return Preferences::libraryInitialized.read(defaults);
}

} // namespace LibraryPreferences
