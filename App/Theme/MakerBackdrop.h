#pragma once

#include "MakerBackgroundGeometry.h"

#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QSize>

#include <functional>
#include <vector>

class QPainter;
class QWidget;

// The still part of a themed background: the base colour (sidebar or canvas)
// and, unless the user asked for Reduce Transparency or increased contrast, the
// faint motif. This is the paint routine a list viewport calls to draw the
// background behind its rows.
//
// The motif's paths are built once per size; each shape (a leaf; the disc with
// its lines) is drawn once into a small image per size and appearance, so a
// paint is a fill and a few image copies.
class MakerBackdrop {
public:
    MakerBackdrop(bool sidebar, MakerMotif motif);

    bool sidebar() const { return sidebar_; }
    MakerMotif motif() const { return motif_; }

    // Whether the motif shows under the current accessibility settings.
    static bool motifShown();

    // Paints the background of `surface` (its size, its window's appearance)
    // with the painter's origin at the surface's top left; draws only what
    // `exposed` needs.
    void paint(QPainter& painter, const QWidget* surface, const QRect& exposed);
    // The same for a background of `size` in the dark or light appearance.
    void paint(QPainter& painter, const QSize& size, bool dark, const QRect& exposed);

private:
    // One motif shape drawn into an image, and where it goes.
    struct Sprite {
        QRect bounds;
        QImage image;
    };

    void preparePaths(const QSize& size);
    void prepareSprites(const QSize& size, bool dark, qreal ratio);
    // `draw` paints in view coordinates, antialiased, into a transparent image of `bounds`.
    static Sprite drawSprite(const QRect& bounds, qreal ratio, const std::function<void(QPainter&)>& draw);

    bool sidebar_;
    MakerMotif motif_;

    QSize pathsSize_{-1, -1};
    std::vector<QPainterPath> shapes_;
    QRectF disc_;

    QSize spritesSize_{-1, -1};
    bool spritesDark_ = false;
    qreal spritesRatio_ = 0.0;
    std::vector<Sprite> sprites_;
};
