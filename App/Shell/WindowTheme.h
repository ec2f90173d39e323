#pragma once

#include <QObject>

class QWidget;

// Gives a top-level window the palette of the theme (canvas background, ink text,
// accent tint) and gives it again whenever the system switches between light
// and dark, or the window is forced to one of them.
class WindowTheme : public QObject {
    Q_OBJECT

public:
    // Applies the theme to `window` now and follows later changes; owned by `window`.
    static void attach(QWidget* window);

    // The theme's palette as `widget` should see it in its current appearance.
    static void apply(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowTheme(QWidget* window);

    bool applying_ = false;
};
