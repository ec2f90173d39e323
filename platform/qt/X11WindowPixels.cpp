#include "X11WindowPixels.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>
// After Qt's headers: Xlib defines names they use.
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>

namespace {

// How long after a copy its report is read at the latest.
constexpr int reportDelayMs = 250;
// A copy sent this long after the oldest unread report reads the reports
// first, which spares the timer's wake-up while moves keep coming. While
// copies keep finding their source covered, every copy reads them.
constexpr std::chrono::milliseconds reportReadByMove{200};

// The window's depth when its pixels are 32-bit words in the host's order, else 0.
std::uint8_t wordDepth(xcb_connection_t* connection, xcb_window_t window)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const bool hostLittle = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != hostLittle)
        return 0;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window),
                                                                nullptr);
    if (!geometry)
        return 0;
    const std::uint8_t depth = geometry->depth;
    std::free(geometry);
    if (depth != 24 && depth != 32)
        return 0;
    for (xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth)
            return formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32 ? depth : 0;
    }
    return 0;
}

void roundTrip(xcb_connection_t* connection)
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace

std::unique_ptr<X11WindowPixels> X11WindowPixels::create(QWindow* window, std::function<void()> lost)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !x11->display() || !window || !window->isTopLevel() || !window->handle())
        return nullptr;
    xcb_connection_t* own = xcb_connect(XDisplayString(x11->display()), nullptr);
    if (xcb_connection_has_error(own)) {
        xcb_disconnect(own);
        return nullptr;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    const std::uint8_t depth = wordDepth(own, id);
    if (depth == 0) {
        xcb_disconnect(own);
        return nullptr;
    }

    std::unique_ptr<X11WindowPixels> pixels(new X11WindowPixels);
    pixels->own_ = own;
    pixels->qt_ = x11->connection();
    pixels->window_ = id;
    pixels->depth_ = depth;
    // The request's own fields take 24 bytes of the largest request.
    pixels->maxImageBytes_ = xcb_get_maximum_request_length(own) * 4u - 24u;
    pixels->gc_ = xcb_generate_id(own);
    // A copy whose source is covered reports what it could not copy.
    const std::uint32_t values[] = {1};
    xcb_create_gc(own, pixels->gc_, id, XCB_GC_GRAPHICS_EXPOSURES, values);
    pixels->lost_ = std::move(lost);
    pixels->reports_ = std::make_unique<QTimer>();
    pixels->reports_->setSingleShot(true);
    pixels->reports_->setInterval(reportDelayMs);
    QObject::connect(pixels->reports_.get(), &QTimer::timeout, [raw = pixels.get()] { raw->readReports(); });
    return pixels;
}

X11WindowPixels::~X11WindowPixels()
{
    // Freeing the connection frees what was made on it.
    if (own_)
        xcb_disconnect(own_);
}

bool X11WindowPixels::drawsInto(const QWindow* window) const
{
    return window && window->handle() && static_cast<xcb_window_t>(window->winId()) == window_;
}

void X11WindowPixels::scroll(const QRect& area, int dy)
{
    const auto now = std::chrono::steady_clock::now();
    if (unread_ && (covered_ || now - *unread_ >= reportReadByMove))
        readReports();
    const QRect source = dy < 0 ? area.adjusted(0, -dy, 0, 0) : area.adjusted(0, 0, 0, -dy);
    if (source.isEmpty())
        return;
    xcb_copy_area(own_, window_, window_, gc_, static_cast<std::int16_t>(source.x()),
                  static_cast<std::int16_t>(source.y()), static_cast<std::int16_t>(source.x()),
                  static_cast<std::int16_t>(source.y() + dy), static_cast<std::uint16_t>(source.width()),
                  static_cast<std::uint16_t>(source.height()));
    unordered_ = true;
    if (!unread_) {
        unread_ = now;
        reports_->start();
    }
}

bool X11WindowPixels::draw(const QImage& image, const QPoint& at)
{
    return drawRows(image, 0, image.height(), at);
}

bool X11WindowPixels::drawRows(const QImage& image, int first, int count, const QPoint& at)
{
    if (image.isNull() || image.depth() != 32 || image.bytesPerLine() != image.width() * 4 || first < 0 || count <= 0
        || first + count > image.height())
        return false;
    const auto bytes = static_cast<std::uint64_t>(image.bytesPerLine()) * static_cast<std::uint64_t>(count);
    if (bytes > maxImageBytes_)
        return false;
    xcb_put_image(own_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(image.width()),
                  static_cast<std::uint16_t>(count), static_cast<std::int16_t>(at.x()),
                  static_cast<std::int16_t>(at.y()), 0, depth_, static_cast<std::uint32_t>(bytes),
                  image.constScanLine(first));
    unordered_ = true;
    return true;
}

void X11WindowPixels::flush()
{
    xcb_flush(own_);
}

void X11WindowPixels::ordered()
{
    if (!unordered_)
        return;
    roundTrip(own_);
    unordered_ = false;
}

void X11WindowPixels::orderAfterQt()
{
    xcb_flush(qt_);
    roundTrip(qt_);
}

void X11WindowPixels::readReports()
{
    unread_.reset();
    reports_->stop();
    bool lost = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(own_)) {
        // Each copy ends its reports with one whose count is 0, or reports nothing.
        if ((event->response_type & 0x7f) == XCB_GRAPHICS_EXPOSURE)
            lost = true;
        std::free(event);
    }
    covered_ = lost;
    if (lost && lost_)
        lost_();
}
