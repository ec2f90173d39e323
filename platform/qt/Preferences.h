#pragma once

#include "Defaults.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>

// The stored form of each preference type in a defaults store: double, bool,
// QString or QByteArray. A key holding another type reads as absent.
template <typename T>
std::optional<T> storedPreference(const Defaults& defaults, const QString& key)
{
    if constexpr (std::is_same_v<T, double>)
        return defaults.doubleValue(key);
    else if constexpr (std::is_same_v<T, bool>)
        return defaults.boolValue(key);
    else if constexpr (std::is_same_v<T, QString>)
        return defaults.stringValue(key);
    else
        return defaults.dataValue(key);
}

template <typename T>
void storePreference(Defaults& defaults, const QString& key, const T& value)
{
    if constexpr (std::is_same_v<T, double>)
        defaults.setDouble(key, value);
    else if constexpr (std::is_same_v<T, bool>)
        defaults.setBool(key, value);
    else if constexpr (std::is_same_v<T, QString>)
        defaults.setString(key, value);
    else
        defaults.setData(key, value);
}

// A preference with a default: a missing key, or one holding another type,
// reads as the default.
template <typename T>
struct Preference {
    QString key;
    T fallback;

    T read(const Defaults& defaults) const { return storedPreference<T>(defaults, key).value_or(fallback); }
    void write(Defaults& defaults, const T& value) const { storePreference<T>(defaults, key, value); }
    void reset(Defaults& defaults) const { write(defaults, fallback); }
};

// A preference that is absent until first written.
template <typename T>
struct OptionalPreference {
    QString key;

    std::optional<T> read(const Defaults& defaults) const { return storedPreference<T>(defaults, key); }
    void write(Defaults& defaults, const T& value) const { storePreference<T>(defaults, key, value); }
};

// A number the user picks on a grid of `step`s from `lower` up to `upper`.
// Values are read as stored; readers that need the bounds apply them.
struct NumberPreference : Preference<double> {
    double lower;
    double upper;
    double step;

    // Whether `value` is one of the picks: within the bounds and on the grid.
    bool isPick(double value) const;
};

// A text picked from `choices`, compared literally; a stored text that is none
// of them is kept and read as it is.
struct ChoicePreference : Preference<QString> {
    QStringList choices;
};

// Every user preference of the application, declared once: key, stored type,
// default and, where the user picks it, its limits or choices.
namespace Preferences {
inline const NumberPreference readerPoints{{QStringLiteral("reader.points"), 34}, 20, 56, 1};
inline const NumberPreference readerWpm{{QStringLiteral("reader.wpm"), 140}, 60, 240, 5};
inline const NumberPreference readerOpacity{{QStringLiteral("reader.opacity"), 100}, 40, 100, 5};
inline const ChoicePreference readerFace{{QStringLiteral("reader.face"), QStringLiteral("System")},
                                         {QStringLiteral("System"), QStringLiteral("Serif"), QStringLiteral("Mono")}};
inline const ChoicePreference readerAppearance{
    {QStringLiteral("reader.appearance"), QStringLiteral("System")},
    {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")}};
inline const ChoicePreference readerMode{{QStringLiteral("reader.mode"), QStringLiteral("Full script")},
                                         {QStringLiteral("Full script"), QStringLiteral("Passages")}};
// In the order the sort menu offers them.
inline const ChoicePreference librarySort{
    {QStringLiteral("library.sort"), QStringLiteral("Manual")},
    {QStringLiteral("Manual"), QStringLiteral("Title"), QStringLiteral("Created"), QStringLiteral("Last edited")}};
// Whether the first-run sample script has been inserted.
inline const Preference<bool> libraryInitialized{QStringLiteral("library.initialized"), false};
inline const Preference<bool> agentAccess{QStringLiteral("agent.access"), true};
// The shortcut bindings as JSON; absent means the standard bindings.
inline const OptionalPreference<QByteArray> keyboardBindings{QStringLiteral("keyboard.bindings")};
// Off: the updater reaches the network only when asked, or once a day after the
// user switched this on.
inline const Preference<bool> updatesAutomaticChecks{QStringLiteral("updates.automatic-checks"), false};
// Read as off while automatic checks are off.
inline const Preference<bool> updatesAutomaticDownloads{QStringLiteral("updates.automatic-downloads"), false};
// Seconds since 2001-01-01 UTC; absent until the first check ends.
inline const OptionalPreference<double> updatesLastCheckDate{QStringLiteral("updates.last-check-date")};
// The folder of this computer's cloud library; absent means no account.
inline const OptionalPreference<QString> syncLocation{QStringLiteral("sync.location")};
} // namespace Preferences
