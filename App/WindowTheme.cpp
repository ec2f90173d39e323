#include "WindowTheme.h"

#include "MakerPalette.h"

#include <QEvent>
#include <QPalette>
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
    const bool dark = Appearance::isDark(widget);
    const QColor canvas = MakerPalette::canvas.resolved(dark);
    const QColor ink = MakerPalette::ink.resolved(dark);
    const QColor muted = MakerPalette::muted.resolved(dark);
    const QColor rule = MakerPalette::rule.resolved(dark);
    const QColor paper = MakerPalette::paper.resolved(dark);
    const QColor raised = MakerPalette::raised.resolved(dark);

    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, canvas);
        palette.setColor(group, QPalette::WindowText, ink);
        palette.setColor(group, QPalette::Base, paper);
        palette.setColor(group, QPalette::AlternateBase, raised);
        palette.setColor(group, QPalette::Text, ink);
        palette.setColor(group, QPalette::Button, raised);
        palette.setColor(group, QPalette::ButtonText, ink);
        palette.setColor(group, QPalette::BrightText, MakerPalette::actionInk.resolved(dark));
        palette.setColor(group, QPalette::Highlight, MakerPalette::accent.resolved(dark));
        palette.setColor(group, QPalette::HighlightedText, MakerPalette::actionInk.resolved(dark));
        palette.setColor(group, QPalette::PlaceholderText, muted);
        palette.setColor(group, QPalette::ToolTipBase, raised);
        palette.setColor(group, QPalette::ToolTipText, ink);
        palette.setColor(group, QPalette::Light, raised.lighter(115));
        palette.setColor(group, QPalette::Midlight, raised);
        palette.setColor(group, QPalette::Mid, rule);
        palette.setColor(group, QPalette::Dark, rule.darker(120));
        palette.setColor(group, QPalette::Shadow, rule.darker(160));
        palette.setColor(group, QPalette::Link, MakerPalette::accent.resolved(dark));
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, canvas);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    palette.setColor(QPalette::Disabled, QPalette::Base, paper);
    palette.setColor(QPalette::Disabled, QPalette::Button, raised);
    widget->setPalette(palette);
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
