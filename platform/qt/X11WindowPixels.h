#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWindow;
struct xcb_connection_t;

// Moves and draws the pixels of a top-level window on an X11 display server
// directly. Qt's X11 backing store scrolls a copy of the window of its own on
// the server and then copies that to the window, two copies of the whole area a
// move, and it waits for a round trip before painting over rows it has just
// sent; here a move is one copy inside the window and the rows it uncovers are
// sent as they are. What is drawn this way is not in Qt's backing store: the
// owner repaints through Qt what the server reports it could not copy (the
// source was covered or off screen) and whatever an expose asks for.
//
// The requests go through a connection of their own, so that the server's
// report on each copy wakes nobody: they are read together, at most a quarter
// of a second after the first of them is sent (by a copy then, or by a timer
// once copies stop), and on every copy while copies find their source
// covered. Requests on two connections reach the
// server in no set order, so the owner calls ordered() before Qt draws over
// what was moved here, and orderAfterQt() before moving what Qt drew.
class X11WindowPixels {
public:
    // Null unless the application runs on X11 and `window` is a top-level window
    // of 32-bit pixels in the server's byte order. `lost` is called on the main
    // thread when copies found part of their source unavailable: what the
    // window shows there is no longer known.
    static std::unique_ptr<X11WindowPixels> create(QWindow* window, std::function<void()> lost);
    ~X11WindowPixels();

    X11WindowPixels(const X11WindowPixels&) = delete;
    X11WindowPixels& operator=(const X11WindowPixels&) = delete;

    // Whether this still draws into `window`'s current native window.
    bool drawsInto(const QWindow* window) const;
    // Moves the pixels of `area` (device pixels of the window) by `dy` rows;
    // the rows it leaves keep what they showed.
    void scroll(const QRect& area, int dy);
    // Draws `image` (premultiplied ARGB, 32 bits) with its top left at `at`.
    // False if the image is too large for one request.
    bool draw(const QImage& image, const QPoint& at);
    // Draws `count` rows of `image` from row `first` on with their top left at `at`.
    bool drawRows(const QImage& image, int first, int count, const QPoint& at);
    // Sends what was asked so far.
    void flush();
    // Returns once the server has done everything sent here.
    void ordered();
    // Returns once the server has done everything Qt sent so far.
    void orderAfterQt();

private:
    X11WindowPixels() = default;
    void readReports();

    xcb_connection_t* own_ = nullptr;
    xcb_connection_t* qt_ = nullptr;
    unsigned window_ = 0;
    unsigned gc_ = 0;
    unsigned char depth_ = 0;
    unsigned maxImageBytes_ = 0;
    bool unordered_ = false;
    // When the oldest copy whose report has not been read was sent.
    std::optional<std::chrono::steady_clock::time_point> unread_;
    // Whether the reports read last said a source was covered.
    bool covered_ = false;
    std::function<void()> lost_;
    std::unique_ptr<QTimer> reports_;
};
