/*
 * Widget that paints one symbol filling its fixed square, resolving the colour against itself at
 * each paint; both setters schedule a repaint.
 */
#include "SymbolView.h"

#include "SymbolGlyph.h"

#include <QPainter>

SymbolView::SymbolView(const QString& symbol, int side, const AdaptiveColour& colour, QWidget* parent)
    : QWidget(parent)
    , symbol_(symbol)
    , colour_(colour)
{
    setFixedSize(side, side);
    setProperty("symbol", symbol);
    // Clicks and hovers pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& symbol)
{
    // An unchanged symbol costs no repaint or property update.
    if (symbol == symbol_)
        return;
    symbol_ = symbol;
    setProperty("symbol", symbol);
    update();
}

void SymbolView::setColour(const AdaptiveColour& colour)
{
    colour_ = colour;
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    SymbolGlyph::paint(painter, symbol_, QRectF(rect()), colour_.resolved(this));
}
