#include "MakerPalette.h"

#include "AccessibilitySettings.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QVariant>
#include <QWidget>

QColor AdaptiveColour::resolved(const QWidget* widget) const
{
    return resolved(Appearance::isDark(widget));
}

namespace Appearance {

bool systemIsDark()
{
    if (const std::optional<bool> dark = AccessibilitySettings::shared().darkAppearance())
        return *dark;
    // Without a settings portal, Qt 6.4 has no colour-scheme hint; the platform
    // palette's window colour is then the desktop's own statement of light or dark.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
}

bool isDark(const QWidget* widget)
{
    const QWidget* window = widget ? widget->window() : nullptr;
    if (window) {
        const QString forced = window->property(propertyName).toString();
        if (forced == QLatin1String("Dark"))
            return true;
        if (forced == QLatin1String("Light"))
            return false;
    }
    return systemIsDark();
}

QColor labelColour(const QWidget* widget)
{
    const bool dark = isDark(widget);
    if (dark == systemIsDark())
        return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    // The desktop tells only its current appearance's colours.
    return dark ? QColor(Qt::white) : QColor(Qt::black);
}

void apply(QWidget* window, const QString& appearance)
{
    if (!window)
        return;
    const QString current = window->property(propertyName).toString();
    if (current == appearance)
        return;
    window->setProperty(propertyName, appearance);
    // Views that paint palette colours listen for this event and update.
    QEvent change(QEvent::PaletteChange);
    QCoreApplication::sendEvent(window, &change);
    const auto children = window->findChildren<QWidget*>();
    for (QWidget* child : children) {
        QEvent childChange(QEvent::PaletteChange);
        QCoreApplication::sendEvent(child, &childChange);
    }
    window->update();
}

} // namespace Appearance
