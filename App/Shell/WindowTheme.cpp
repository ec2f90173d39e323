#include "WindowTheme.h"

#include "ThemedPalette.h"

#include <QEvent>
#include <QWidget>

void WindowTheme::attach(QWidget* window)
{
    if (!window)
        return;
    auto* theme = new WindowTheme(window);
    window->installEventFilter(theme);
    apply(window);
}

void WindowTheme::apply(QWidget* widget)
{
    widget->setPalette(ThemedPalette::forWidget(widget));
    widget->setAutoFillBackground(true);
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
