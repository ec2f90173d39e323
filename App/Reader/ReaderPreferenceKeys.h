#pragma once

#include <QString>

class Defaults;

// The six reader preferences in the user defaults: keys, stored types and defaults.
// A missing key, or one holding another type, reads as its default. Values are
// used as stored; readers that need bounds apply their own.
namespace ReaderPreferenceKeys {
inline const QString points = QStringLiteral("reader.points");         // number
inline const QString wpm = QStringLiteral("reader.wpm");               // number
inline const QString face = QStringLiteral("reader.face");             // string
inline const QString appearance = QStringLiteral("reader.appearance"); // string
inline const QString mode = QStringLiteral("reader.mode");             // string
inline const QString opacity = QStringLiteral("reader.opacity");       // number

inline constexpr double defaultPoints = 34;
inline constexpr double defaultWpm = 140;
inline const QString defaultFace = QStringLiteral("System");
inline const QString defaultAppearance = QStringLiteral("System");
inline const QString defaultMode = QStringLiteral("Full script");
inline constexpr double defaultOpacity = 100;

inline const QString passagesMode = QStringLiteral("Passages");

bool isReaderKey(const QString& key);
} // namespace ReaderPreferenceKeys

// Typed reads of the reader preferences from one defaults store.
struct ReaderPreferenceValues {
    double points = ReaderPreferenceKeys::defaultPoints;
    double wpm = ReaderPreferenceKeys::defaultWpm;
    QString face = ReaderPreferenceKeys::defaultFace;
    QString appearance = ReaderPreferenceKeys::defaultAppearance;
    QString mode = ReaderPreferenceKeys::defaultMode;
    double opacity = ReaderPreferenceKeys::defaultOpacity;

    static ReaderPreferenceValues read(const Defaults& defaults);
    // Writes the six defaults, in key order.
    static void reset(Defaults& defaults);
};
