#pragma once

#include "Preferences.h"

#include <QByteArray>
#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

class Defaults;

// The four actions that can carry a user-chosen keyboard shortcut, in their fixed
// order. The raw value is the action's stable name in the stored bindings.
enum class ShortcutAction { sidebar, playback, restart, closeReader };

inline constexpr std::array<ShortcutAction, 4> allShortcutActions{ShortcutAction::sidebar, ShortcutAction::playback,
                                                                  ShortcutAction::restart, ShortcutAction::closeReader};

QString rawValue(ShortcutAction action);
// The action named exactly `raw` (case included), or none.
std::optional<ShortcutAction> shortcutActionFromRawValue(const QString& raw);
// "Toggle sidebar", "Play or pause", "Restart reading", "Close reader": the
// Shortcuts pane's row titles.
QString title(ShortcutAction action);

// One shortcut: Ctrl is always part of it; the binding chooses the key and
// whether Shift and Option (Alt) are added. An empty key means no shortcut.
struct ShortcutBinding {
    QString key;
    bool shift = false;
    bool option = false;

    // Ctrl, plus Shift and Alt as bound.
    Qt::KeyboardModifiers modifiers() const;

    // The key text in the desktop's notation ("Ctrl+Alt+Shift+1"), key
    // upper-cased; none when unbound. Follows the stored key as it is, also when
    // it makes no chord.
    std::optional<QString> display() const;

    // The chord: Ctrl with the key, plus Shift and Alt as bound. Only a first
    // character a–z or 0–9 makes one; an empty key or any other character gives
    // the empty sequence.
    QKeySequence shortcut() const;

    friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};

// The observable shortcut bindings, keyed by action raw value, and the sentence
// saying why the last change was refused. Main thread only. Loaded once from
// "keyboard.bindings"; only an accepted change or a restore writes the key.
class ShortcutSettings : public QObject {
    Q_OBJECT

public:
    using Bindings = QMap<QString, ShortcutBinding>;

    static inline const QString& storageKey = Preferences::keyboardBindings.key;
    static inline const QString reservedSentence = QStringLiteral(
        "That shortcut is reserved for a standard computer command. Add Alt or choose another key.");
    static inline const QString duplicateSentence = QStringLiteral(
        "That shortcut is already assigned to another action.");

    explicit ShortcutSettings(Defaults& defaults, QObject* parent = nullptr);
    ~ShortcutSettings() override;

    // Ctrl+B for the sidebar; nothing else bound.
    static Bindings defaultBindings();
    // The stored form: a JSON object from action name to {key, shift, option}, every
    // member required. Anything else gives none.
    static std::optional<Bindings> decode(const QByteArray& data);
    static QByteArray encode(const Bindings& bindings);
    // The keys a binding without Option may not take: the desktop's standard
    // commands (select all, copy, paste, cut, undo, quit, close, ...).
    static bool isReserved(const QString& key);

    const Bindings& bindings() const { return bindings_; }
    // Whole assignment: notifies only when the bindings differ. Does not save.
    void setBindings(const Bindings& bindings);

    const std::optional<QString>& error() const { return error_; }
    // Notifies only when the text differs.
    void setError(const std::optional<QString>& error);

    // The stored binding of `action`, or the empty binding.
    ShortcutBinding binding(ShortcutAction action) const;

    // Stores `binding` for `action`, clears the error and saves; or, when the key
    // is reserved without Option or the same chord belongs to another action,
    // leaves everything as it was and sets the error to the reason. An empty key
    // is always accepted. An accepted change notifies even when nothing differs.
    void set(const ShortcutBinding& binding, ShortcutAction action);
    // The defaults, no error, saved.
    void restoreDefaults();
    // Writes the bindings under "keyboard.bindings".
    void save();

    // Hover help for a control performing `action`: `text` alone, or `text` followed
    // by " (", the binding's display form and the fallback joined by " or ", and ")".
    QString help(const QString& text, ShortcutAction action,
                 const std::optional<QString>& fallback = std::nullopt) const;

signals:
    void bindingsChanged();
    void errorChanged();

private:
    Defaults& defaults_;
    Bindings bindings_;
    std::optional<QString> error_;
};
