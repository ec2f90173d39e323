#include "ApplicationActivation.h"

#include <QGuiApplication>
#include <QWindow>

namespace {

ApplicationActivation* installed = nullptr;

QWindow* windowToActivate()
{
    if (QWindow* focused = QGuiApplication::focusWindow())
        return focused;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const Qt::WindowType type = window->type();
        if (window->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            return window;
    }
    return nullptr;
}

} // namespace

ApplicationActivation::~ApplicationActivation() = default;

ApplicationActivation& ApplicationActivation::current()
{
    static DesktopActivation desktop;
    return installed ? *installed : desktop;
}

void ApplicationActivation::install(ApplicationActivation* activation)
{
    installed = activation;
}

void DesktopActivation::activate()
{
    QWindow* window = windowToActivate();
    if (!window)
        return;
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->raise();
    window->requestActivate();
}
