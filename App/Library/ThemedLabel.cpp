/*
 * QLabel whose text colour follows the theme. The adaptive colour is resolved against the label
 * and applied as its foreground at construction, in setColour(), and on every palette or theme
 * change.
 */
#include "ThemedLabel.h"

#include "ThemedPalette.h"

#include <QEvent>

ThemedLabel::ThemedLabel(const QString& text, const AdaptiveColour& colour, QWidget* parent)
    : QLabel(parent)
    , colour_(colour)
{
    // Set before the text, so the text is never interpreted as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    applyColour();
}

void ThemedLabel::setColour(const AdaptiveColour& colour)
{
    // The same light and dark pair leaves nothing to apply again.
    if (colour.dark == colour_.dark && colour.light == colour_.light)
        return;
    colour_ = colour;
    applyColour();
}

void ThemedLabel::setFontSize(int pixels, QFont::Weight weight)
{
    QFont font = this->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    setFont(font);
}

void ThemedLabel::changeEvent(QEvent* event)
{
    // The base class handles the event first; the colour is then resolved again for the new
    // palette or theme.
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        applyColour();
}

void ThemedLabel::applyColour()
{
    ThemedPalette::setForeground(this, colour_.resolved(this));
}
