#pragma once

#include "Preferences.h"

#include <QString>

class Defaults;

// The six reader preferences, by the names the reader code uses; each is
// declared in the preference table. Values are used as stored; readers that
// need bounds apply their own.
namespace ReaderPreferenceKeys {
inline const QString& points = Preferences::readerPoints.key;
inline const QString& wpm = Preferences::readerWpm.key;
inline const QString& face = Preferences::readerFace.key;
inline const QString& appearance = Preferences::readerAppearance.key;
inline const QString& mode = Preferences::readerMode.key;
inline const QString& opacity = Preferences::readerOpacity.key;

inline const QString& passagesMode = Preferences::readerMode.choices.at(1);

bool isReaderKey(const QString& key);
} // namespace ReaderPreferenceKeys

// Typed reads of the reader preferences from one defaults store.
struct ReaderPreferenceValues {
    double points = Preferences::readerPoints.fallback;
    double wpm = Preferences::readerWpm.fallback;
    QString face = Preferences::readerFace.fallback;
    QString appearance = Preferences::readerAppearance.fallback;
    QString mode = Preferences::readerMode.fallback;
    double opacity = Preferences::readerOpacity.fallback;

    static ReaderPreferenceValues read(const Defaults& defaults);
    // Writes the six defaults, in key order.
    static void reset(Defaults& defaults);
};
