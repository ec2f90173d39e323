/*
 * Wraps SymbolGlyph in a QIconEngine, so a QIcon draws its symbol at whatever size is asked and
 * resolves the colour again at each paint. make() hands a new engine to the QIcon, which takes
 * ownership of it.
 */
#include "SymbolIcon.h"

#include "SymbolGlyph.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace {

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString symbol, AdaptiveColour colour)
        : symbol_(std::move(symbol))
        , colour_(colour)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor colour = colour_.resolved(Appearance::systemIsDark());
        // setAlphaF replaces the colour's own alpha rather than scaling it.
        if (mode == QIcon::Disabled)
            colour.setAlphaF(0.45);
        // A little inset, as symbols sit inside their icon square.
        const QRectF box = QRectF(rect).adjusted(1, 1, -1, -1);
        SymbolGlyph::paint(*painter, symbol_, box, colour);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // Starts transparent, so only the glyph covers the pixmap.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // The copy keeps the symbol and the adaptive colour rather than a resolved one, so it also
    // follows the appearance.
    QIconEngine* clone() const override { return new SymbolIconEngine(symbol_, colour_); }
    QString key() const override { return QStringLiteral("quillory-symbol"); }
    QString iconName() override { return symbol_; }

private:
    QString symbol_;
    AdaptiveColour colour_;
};

} // namespace

namespace SymbolIcon {

QIcon make(const QString& symbol, const AdaptiveColour& colour)
{
    return QIcon(new SymbolIconEngine(symbol, colour));
}

} // namespace SymbolIcon
