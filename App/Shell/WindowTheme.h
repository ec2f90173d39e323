#pragma once

#include <QObject>

class QWidget;

// Gives a top-level window the palette of the theme (canvas background, ink text,
// accent tint) and gives it again whenever the system switches between light
// and dark, or the window is forced to one of them. The system appearance comes
// from the desktop settings portal where there is one; when it changes, every
// top-level window of the application gets a theme change and repaints.
class WindowTheme : public QObject {
    Q_OBJECT

public:
    // Applies the theme to `window` now and follows later changes; owned by `window`.
    static void attach(QWidget* window);

    // The theme's palette as `widget` should see it in its current appearance.
    static void apply(QWidget* widget);

    // Sends every top-level window a theme change whenever the system
    // appearance changes. Once per application; attach() calls it.
    static void followSystemAppearance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowTheme(QWidget* window);

    bool applying_ = false;
};
