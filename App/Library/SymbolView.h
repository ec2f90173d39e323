#pragma once

#include "MakerPalette.h"

#include <QString>
#include <QWidget>

// One of the library's symbols drawn at a fixed size in a theme colour, beside a
// label or above a message. Hidden from accessibility when the text next to it
// says the same; the symbol's name is kept in the dynamic property "symbol".
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(const QString& symbol, int side, const AdaptiveColour& colour, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    void setColour(const AdaptiveColour& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    AdaptiveColour colour_;
};
