#include "WindowTheme.h"

#include "AccessibilitySettings.h"
#include "ThemedPalette.h"
#include "ToolTipPalette.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

void WindowTheme::attach(QWidget* window)
{
    if (!window)
        return;
    followSystemAppearance();
    auto* theme = new WindowTheme(window);
    window->installEventFilter(theme);
    apply(window);
    ToolTipPalette::install();
}

void WindowTheme::apply(QWidget* widget)
{
    widget->setPalette(ThemedPalette::forWidget(widget));
    widget->setAutoFillBackground(true);
}

void WindowTheme::followSystemAppearance()
{
    // One follower for the application's whole run.
    static QPointer<QObject> follower;
    if (follower || !qApp)
        return;
    follower = new QObject(qApp);
    QObject::connect(&AccessibilitySettings::shared(), &AccessibilitySettings::darkAppearanceChanged, follower, [] {
        // Every window hears of it as of a desktop theme change: themed windows
        // take their palette anew, and everything repaints.
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            QEvent change(QEvent::ThemeChange);
            QCoreApplication::sendEvent(window, &change);
            window->update();
        }
    });
}

WindowTheme::WindowTheme(QWidget* window)
    : QObject(window)
{
}

bool WindowTheme::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::ThemeChange:
    case QEvent::PaletteChange:
        // Setting the palette sends PaletteChange itself.
        if (!applying_ && watched->isWidgetType()) {
            applying_ = true;
            apply(static_cast<QWidget*>(watched));
            applying_ = false;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
