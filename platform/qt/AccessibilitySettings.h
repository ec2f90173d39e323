#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <memory>
#include <optional>

// Reduce Motion, Reduce Transparency, increased contrast and the system's light
// or dark appearance, fed by the desktop's settings where a standard source
// exists and off (or unknown) otherwise; settable by tests. The source is the
// freedesktop settings portal on the session bus (its appearance keys and
// GNOME's interface keys); Linux desktops publish no Reduce Transparency
// setting, so that one changes only through its setter.
class AccessibilitySettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(
        bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY reduceTransparencyChanged)
    Q_PROPERTY(bool increaseContrast READ increaseContrast WRITE setIncreaseContrast NOTIFY increaseContrastChanged)

public:
    static AccessibilitySettings& shared();
    // An instance of its own that follows the settings portal on `bus`; the
    // shared one follows the session bus. For tests of the portal reading.
    static std::unique_ptr<AccessibilitySettings> followingBus(const QDBusConnection& bus);

    bool reduceMotion() const { return reduceMotion_; }
    bool reduceTransparency() const { return reduceTransparency_; }
    bool increaseContrast() const { return increaseContrast_; }
    // Whether the system appearance is dark, as the portal's "color-scheme"
    // states it (1 prefers dark; 0, no preference, and 2 mean light); none
    // until the portal answers, and wherever no portal does.
    std::optional<bool> darkAppearance() const { return darkAppearance_; }

    void setReduceMotion(bool on);
    void setReduceTransparency(bool on);
    void setIncreaseContrast(bool on);
    // None stands for a desktop without a portal.
    void setDarkAppearance(std::optional<bool> dark);

signals:
    void reduceMotionChanged(bool on);
    void reduceTransparencyChanged(bool on);
    void increaseContrastChanged(bool on);
    void darkAppearanceChanged();

private:
    explicit AccessibilitySettings(QObject* parent = nullptr);

    // What the desktop reports, kept per source; absent until a source answers.
    struct DesktopSettings {
        std::optional<bool> portalReducedMotion;
        std::optional<bool> gnomeAnimations;
        std::optional<bool> portalHighContrast;
        std::optional<bool> gnomeHighContrast;
        std::optional<bool> portalDark;
    };

    void watchDesktop(const QDBusConnection& bus);
    void applyDesktopSetting(const QString& group, const QString& key, const QVariant& value);
    void applyDesktop();
    Q_SLOT void desktopSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

    void assignReduceMotion(bool on);
    void assignIncreaseContrast(bool on);
    void assignDarkAppearance(std::optional<bool> dark);

    bool reduceMotion_ = false;
    bool reduceTransparency_ = false;
    bool increaseContrast_ = false;
    std::optional<bool> darkAppearance_;
    // A value set through a setter stays as set; the desktop no longer overrides it.
    bool reduceMotionHeld_ = false;
    bool increaseContrastHeld_ = false;
    bool darkAppearanceHeld_ = false;
    DesktopSettings desktop_;
};
