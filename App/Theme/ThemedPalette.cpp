/*
 * Lays the theme's resolved colours onto Qt palette roles. forAppearance overwrites a fixed set of
 * roles in the active, inactive and disabled groups of a given palette and keeps any role it
 * leaves unset; forWidget feeds it the widget's own palette and appearance. setForeground sets the
 * three text roles on one widget, with a faded disabled colour, and skips setPalette when nothing
 * would change.
 */
#include "ThemedPalette.h"

#include "MakerPalette.h"

#include <QWidget>

namespace ThemedPalette {

QPalette forAppearance(bool dark, QPalette base)
{
    const QColor canvas = MakerPalette::canvas.resolved(dark);
    const QColor paper = MakerPalette::paper.resolved(dark);
    const QColor raised = MakerPalette::raised.resolved(dark);
    const QColor ink = MakerPalette::ink.resolved(dark);
    const QColor muted = MakerPalette::muted.resolved(dark);
    const QColor rule = MakerPalette::rule.resolved(dark);
    const QColor accent = MakerPalette::accent.resolved(dark);
    const QColor actionInk = MakerPalette::actionInk.resolved(dark);

    // All three groups share the surfaces; only text and highlight differ when disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? muted : ink;
        base.setColor(group, QPalette::Window, canvas);
        base.setColor(group, QPalette::WindowText, text);
        base.setColor(group, QPalette::Base, paper);
        base.setColor(group, QPalette::AlternateBase, raised);
        base.setColor(group, QPalette::Text, text);
        base.setColor(group, QPalette::Button, raised);
        base.setColor(group, QPalette::ButtonText, text);
        base.setColor(group, QPalette::BrightText, actionInk);
        // A disabled slider's filled part reads as inactive.
        base.setColor(group, QPalette::Highlight, disabled ? rule : accent);
        base.setColor(group, QPalette::HighlightedText, actionInk);
        base.setColor(group, QPalette::PlaceholderText, muted);
        base.setColor(group, QPalette::ToolTipBase, raised);
        base.setColor(group, QPalette::ToolTipText, ink);
        // The bevel shades come from raised and rule through QColor's lighter and darker factors,
        // so they follow the appearance.
        base.setColor(group, QPalette::Light, raised.lighter(115));
        base.setColor(group, QPalette::Midlight, raised);
        base.setColor(group, QPalette::Mid, rule);
        base.setColor(group, QPalette::Dark, rule.darker(120));
        base.setColor(group, QPalette::Shadow, rule.darker(160));
        base.setColor(group, QPalette::Link, accent);
    }
    return base;
}

QPalette forWidget(const QWidget* widget)
{
    // `widget` must not be null; its palette is read directly.
    return forAppearance(Appearance::isDark(widget), widget->palette());
}

QColor disabledForeground(const QColor& colour)
{
    QColor faded = colour;
    // Scales the existing alpha rather than setting it: opaque ends at 0.45, an alpha of 0.5 at
    // 0.225.
    faded.setAlphaF(colour.alphaF() * disabledOpacity);
    return faded;
}

void setForeground(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    const QColor faded = disabledForeground(colour);
    // Only WindowText, explicitly set, is compared in the active and disabled groups; the other
    // two roles are assumed to match because this function always sets all three together.
    if (palette.isBrushSet(QPalette::Active, QPalette::WindowText) && palette.color(QPalette::WindowText) == colour
        && palette.color(QPalette::Disabled, QPalette::WindowText) == faded)
        return;
    // Active and inactive take the colour itself, so text keeps its colour when the window loses
    // focus.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, colour);
        palette.setColor(QPalette::Inactive, role, colour);
        palette.setColor(QPalette::Disabled, role, faded);
    }
    widget->setPalette(palette);
}

} // namespace ThemedPalette
