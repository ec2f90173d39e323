#pragma once

#include <QDBusVariant>
#include <QObject>

#include <optional>

// Reduce Motion, Reduce Transparency and increased contrast, fed by the desktop's
// settings where a standard source exists and off otherwise; settable by tests.
// The source is the freedesktop settings portal on the session bus (its
// appearance keys and GNOME's interface keys); Linux desktops publish no
// Reduce Transparency setting, so that one changes only through its setter.
class AccessibilitySettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY reduceTransparencyChanged)
    Q_PROPERTY(bool increaseContrast READ increaseContrast WRITE setIncreaseContrast NOTIFY increaseContrastChanged)

public:
    static AccessibilitySettings& shared();

    bool reduceMotion() const { return reduceMotion_; }
    bool reduceTransparency() const { return reduceTransparency_; }
    bool increaseContrast() const { return increaseContrast_; }

    void setReduceMotion(bool on);
    void setReduceTransparency(bool on);
    void setIncreaseContrast(bool on);

signals:
    void reduceMotionChanged(bool on);
    void reduceTransparencyChanged(bool on);
    void increaseContrastChanged(bool on);

private:
    explicit AccessibilitySettings(QObject* parent = nullptr);

    // What the desktop reports, kept per source; absent until a source answers.
    struct DesktopSettings {
        std::optional<bool> portalReducedMotion;
        std::optional<bool> gnomeAnimations;
        std::optional<bool> portalHighContrast;
        std::optional<bool> gnomeHighContrast;
    };

    void watchDesktop();
    void applyDesktopSetting(const QString& group, const QString& key, const QVariant& value);
    void applyDesktop();
    Q_SLOT void desktopSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

    void assignReduceMotion(bool on);
    void assignIncreaseContrast(bool on);

    bool reduceMotion_ = false;
    bool reduceTransparency_ = false;
    bool increaseContrast_ = false;
    // A value set through a setter stays as set; the desktop no longer overrides it.
    bool reduceMotionHeld_ = false;
    bool increaseContrastHeld_ = false;
    DesktopSettings desktop_;
};
