/*
 * Paints the pane in its window's canvas colour and reruns the subclass's applyColours after each
 * palette change.
 */
#include "SettingsPane.h"

#include "MakerPalette.h"

#include <QEvent>
#include <QPainter>

void SettingsPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), MakerPalette::canvas.resolved(this));
}

void SettingsPane::changeEvent(QEvent* event)
{
    // The base handler runs first, then the texts are recoloured.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}
