#pragma once

#include "Preferences.h"

#include <QString>

// The updater's settings, by the names the updater uses; each is declared in
// the preference table.
namespace UpdateSettingsKeys {
inline const QString& automaticChecks = Preferences::updatesAutomaticChecks.key;
inline const QString& automaticDownloads = Preferences::updatesAutomaticDownloads.key;
inline const QString& lastCheckDate = Preferences::updatesLastCheckDate.key;
} // namespace UpdateSettingsKeys
