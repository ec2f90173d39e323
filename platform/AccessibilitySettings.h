#pragma once

#include <QObject>

// Reduce Motion, Reduce Transparency and increased contrast, fed by the desktop's
// settings where a standard source exists and off otherwise; settable by tests.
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

    bool reduceMotion_ = false;
    bool reduceTransparency_ = false;
    bool increaseContrast_ = false;
};
