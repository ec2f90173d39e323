#include "MakerBackdrop.h"

#include "AccessibilitySettings.h"
#include "MakerPalette.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

namespace Geometry = MakerBackgroundGeometry;

namespace {

QColor faint(const AdaptiveColour& colour, bool dark, double opacity)
{
    QColor resolved = colour.resolved(dark);
    resolved.setAlphaF(static_cast<float>(opacity));
    return resolved;
}

// The pixels a shape can touch, antialiasing included, inside the view.
QRect pixelBounds(const QRectF& shape, const QSize& view)
{
    return shape.toAlignedRect().adjusted(-1, -1, 1, 1) & QRect(QPoint(0, 0), view);
}

} // namespace

MakerBackdrop::MakerBackdrop(bool sidebar, MakerMotif motif)
    : sidebar_(sidebar)
    , motif_(motif)
{
}

bool MakerBackdrop::motifShown()
{
    const AccessibilitySettings& settings = AccessibilitySettings::shared();
    return !settings.reduceTransparency() && !settings.increaseContrast();
}

void MakerBackdrop::paint(QPainter& painter, const QWidget* surface, const QRect& exposed)
{
    paint(painter, surface->size(), Appearance::isDark(surface), exposed);
}

void MakerBackdrop::paint(QPainter& painter, const QSize& size, bool dark, const QRect& exposed)
{
    const QRect area = exposed & QRect(QPoint(0, 0), size);
    if (area.isEmpty())
        return;
    painter.fillRect(area, (sidebar_ ? MakerPalette::sidebar : MakerPalette::canvas).resolved(dark));
    if (!motifShown())
        return;

    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    prepareSprites(size, dark, ratio);
    for (const Sprite& sprite : sprites_) {
        const QRect target = sprite.bounds & area;
        if (target.isEmpty())
            continue;
        const QRectF source(QPointF(target.topLeft() - sprite.bounds.topLeft()) * ratio, QSizeF(target.size()) * ratio);
        painter.drawImage(QRectF(target), sprite.image, source);
    }
}

void MakerBackdrop::preparePaths(const QSize& size)
{
    if (size == pathsSize_)
        return;
    pathsSize_ = size;
    const QSizeF sizeF(size);
    shapes_.clear();
    if (motif_ == MakerMotif::leaves) {
        for (QPainterPath& leaf : Geometry::leaves(sizeF))
            shapes_.push_back(std::move(leaf));
        disc_ = QRectF();
    } else {
        for (QPainterPath& line : Geometry::horizonLines(sizeF))
            shapes_.push_back(std::move(line));
        disc_ = Geometry::horizonDisc(sizeF);
    }
}

void MakerBackdrop::prepareSprites(const QSize& size, bool dark, qreal ratio)
{
    if (size == spritesSize_ && dark == spritesDark_ && ratio == spritesRatio_)
        return;
    preparePaths(size);
    spritesSize_ = size;
    spritesDark_ = dark;
    spritesRatio_ = ratio;
    sprites_.clear();

    const QColor ink = faint(MakerPalette::ink, dark, Geometry::motifOpacity);
    if (motif_ == MakerMotif::leaves) {
        // Each leaf is filled on its own, so where two overlap in a short view
        // the overlap is a shade deeper.
        for (const QPainterPath& leaf : shapes_) {
            const QRect bounds = pixelBounds(leaf.controlPointRect(), size);
            if (!bounds.isEmpty())
                sprites_.push_back(drawSprite(bounds, ratio, [&](QPainter& p) { p.fillPath(leaf, ink); }));
        }
        return;
    }
    // The disc and its lines overlap, so they share one image, drawn in order.
    QRectF outline = disc_;
    for (const QPainterPath& line : shapes_)
        outline |= line.controlPointRect();
    const QRect bounds = pixelBounds(outline, size);
    if (bounds.isEmpty())
        return;
    const QColor sun = faint(MakerPalette::daylight, dark, Geometry::daylightOpacity);
    sprites_.push_back(drawSprite(bounds, ratio, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(sun);
        p.drawEllipse(disc_);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, Geometry::horizonLineWidth));
        for (const QPainterPath& line : shapes_)
            p.drawPath(line);
    }));
}

MakerBackdrop::Sprite MakerBackdrop::drawSprite(const QRect& bounds, qreal ratio,
                                                const std::function<void(QPainter&)>& draw)
{
    const QSize pixels(static_cast<int>(std::ceil(bounds.width() * ratio)),
                       static_cast<int>(std::ceil(bounds.height() * ratio)));
    Sprite sprite{bounds, QImage(pixels, QImage::Format_ARGB32_Premultiplied)};
    sprite.image.setDevicePixelRatio(ratio);
    sprite.image.fill(Qt::transparent);
    QPainter painter(&sprite.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-QPointF(bounds.topLeft()));
    draw(painter);
    return sprite;
}
