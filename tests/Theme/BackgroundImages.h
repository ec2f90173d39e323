#pragma once

// Pictures of themed backgrounds for the tests: rendering a widget, the
// backing store as the screen shows it, and comparing pixels.
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace BackgroundImages {

// Never a colour of the palette: shows a pixel nobody painted.
inline constexpr QRgb unpainted = 0xFFFF00FF;

inline QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(unpainted);
    widget.render(&image);
    return image;
}

// Runs the pending repaints, so the backing store holds what the screen shows.
inline void flush()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// What the window's backing store holds (the offscreen platform's screen).
inline QImage onScreen(QWidget& window)
{
    flush();
    return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

inline int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// How far pixels of `image` inside `area` stray from `colour`, and how many do.
struct Deviation {
    int pixels = 0;
    int largest = 0;
};

inline Deviation deviation(const QImage& image, const QRect& area, QRgb colour)
{
    Deviation result;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const int distance = channelDistance(image.pixel(x, y), colour);
            if (distance > 0) {
                ++result.pixels;
                result.largest = std::max(result.largest, distance);
            }
        }
    }
    return result;
}

// The same between two pictures.
inline Deviation difference(const QImage& a, const QImage& b, const QRect& area)
{
    Deviation result;
    const QRect clipped = area & a.rect() & b.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const int distance = channelDistance(a.pixel(x, y), b.pixel(x, y));
            if (distance > 0) {
                ++result.pixels;
                result.largest = std::max(result.largest, distance);
            }
        }
    }
    return result;
}

// The most a colour at `opacity` over `base` can move a channel, rounding included.
inline int faintLimit(QRgb colour, QRgb base, double opacity)
{
    return static_cast<int>(channelDistance(colour, base) * opacity) + 2;
}

} // namespace BackgroundImages
