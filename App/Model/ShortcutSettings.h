#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

class Defaults;

// The four actions that can carry a user-chosen keyboard shortcut, in their fixed
// order. The raw value is the action's stable name in the stored bindings.
enum class ShortcutAction { sidebar, playback, restart, closeReader };

inline constexpr std::array<ShortcutAction, 4> allShortcutActions{
    ShortcutAction::sidebar, ShortcutAction::playback, ShortcutAction::restart, ShortcutAction::closeReader};

QString rawValue(ShortcutAction action);
// The action named exactly `raw` (case included), or none.
std::optional<ShortcutAction> shortcutActionFromRawValue(const QString& raw);

// One shortcut: Command is always part of it; the binding chooses the key and
// whether Shift and Option are added. An empty key means no shortcut.
struct ShortcutBinding {
    QString key;
    bool shift = false;
    bool option = false;

    // "⌥⇧⌘K" style text, modifiers in that order, key upper-cased; none when unbound.
    std::optional<QString> display() const;

    friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};

// The observable shortcut bindings, keyed by action raw value. Main thread only.
// Loaded once from "keyboard.bindings"; loading never writes the key.
class ShortcutSettings : public QObject {
    Q_OBJECT

public:
    using Bindings = QMap<QString, ShortcutBinding>;

    static inline const QString storageKey = QStringLiteral("keyboard.bindings");

    explicit ShortcutSettings(Defaults& defaults, QObject* parent = nullptr);
    ~ShortcutSettings() override;

    // ⌘B for the sidebar; nothing else bound.
    static Bindings defaultBindings();
    // The stored form: a JSON object from action name to {key, shift, option}, every
    // member required. Anything else gives none.
    static std::optional<Bindings> decode(const QByteArray& data);

    const Bindings& bindings() const { return bindings_; }
    // Whole assignment: notifies only when the bindings differ. Does not save.
    void setBindings(const Bindings& bindings);

    // The stored binding of `action`, or the empty binding.
    ShortcutBinding binding(ShortcutAction action) const;

    // Hover help for a control performing `action`: `text` alone, or `text` followed
    // by " (", the binding's display form and the fallback joined by " or ", and ")".
    QString help(const QString& text, ShortcutAction action,
                 const std::optional<QString>& fallback = std::nullopt) const;

signals:
    void bindingsChanged();

private:
    Defaults& defaults_;
    Bindings bindings_;
};
