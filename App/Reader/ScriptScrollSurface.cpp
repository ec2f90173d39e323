#include "ScriptScrollSurface.h"

#include "ReaderTypeface.h"

#include "MakerPalette.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Longer runs without a line-break opportunity get wrapped by grapheme.
constexpr qsizetype longestUnbrokenRun = 1000;

// The line endings that end a paragraph on screen; CR LF counts as one.
bool isLineEnding(char16_t c)
{
    switch (c) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

QFont fontFor(const QString& face, double points)
{
    return ReaderTypeface::font(face, static_cast<int>(std::lround(ScrollGeometry::drawnSize(points))));
}

bool sameSize(double a, double b)
{
    // A stored NaN must not count as a change on every call.
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

ScriptScrollSurface::ScriptScrollSurface(QWidget* parent)
    : QWidget(parent)
    , advance_([](double) { return 0.0; })
    , seek_([](double) {})
    , font_(fontFor(QString(), 0.0))
{
    setObjectName(QStringLiteral("full-script"));
    setAccessibleName(QStringLiteral("Full script"));
    setFocusPolicy(Qt::NoFocus);
    // No background of its own: the reader's paper shows through.
    setAutoFillBackground(false);

    clock_.setAdvance([this](double seconds) {
        // The owner may tear the reader down from inside its callback.
        const QPointer<ScriptScrollSurface> self(this);
        const double progress = advance_(seconds);
        if (!self)
            return;
        fraction_ = progress;
        positionDocument();
    });
}

ScriptScrollSurface::~ScriptScrollSurface()
{
    clock_.stop();
}

void ScriptScrollSurface::setRunning(bool running)
{
    clock_.setRunning(running);
}

void ScriptScrollSurface::setAdvance(std::function<double(double)> advance)
{
    advance_ = advance ? std::move(advance) : [](double) { return 0.0; };
}

void ScriptScrollSurface::setSeek(std::function<void(double)> seek)
{
    seek_ = seek ? std::move(seek) : [](double) {};
}

void ScriptScrollSurface::configure(const QString& text, double points, const QString& face, double progress)
{
    fraction_ = progress;

    // Called on every update of the reader: the shared-data check makes the
    // common case (the owner hands the same string again) free of a comparison.
    const bool sameText = (text.constData() == content_.constData() && text.size() == content_.size())
        || text == content_;
    if (sameText && sameSize(points, pointSize_) && face == family_) {
        // Adopt the caller's copy so the next call takes the cheap path.
        content_ = text;
        positionDocument();
        return;
    }

    content_ = text;
    pointSize_ = points;
    family_ = face;
    font_ = fontFor(face, points);
    needsMeasurement_ = true;
    positionDocument();
}

void ScriptScrollSurface::positionDocument()
{
    // Until shown, the size is a placeholder: laying a long script out at it
    // would be wasted work.
    if (!isVisible())
        return;
    const QSizeF size = QSizeF(this->size());
    if (!ScrollGeometry::usableViewport(size.width(), size.height()))
        return;

    bool moved = false;
    if (needsMeasurement_ || size != measuredSize_) {
        // A change of height alone keeps the lines; only the tail changes.
        if (needsMeasurement_ || size.width() != measuredSize_.width())
            measure(size.width());
        measuredSize_ = size;
        needsMeasurement_ = false;
        const double used = lines_.empty() ? 0.0
                                           : lines_.back().top + lines_.back().height - ScrollGeometry::verticalInset;
        documentHeight_ = ScrollGeometry::documentHeight(size.height(), used);
        moved = true;
    }

    const double target = ScrollGeometry::targetOffset(scrollableHeight(), fraction_);
    if (target != target_) {
        target_ = target;
        moved = true;
    }
    if (moved)
        update();
}

double ScriptScrollSurface::scrollableHeight() const
{
    return ScrollGeometry::scrollableHeight(documentHeight_, measuredSize_.height());
}

ScrollGeometry::SnappedOffset ScriptScrollSurface::snappedOffset() const
{
    return ScrollGeometry::snap(target_, devicePixelRatioF());
}

QStringView ScriptScrollSurface::lineText(int index) const
{
    if (index < 0 || index >= lineCount())
        return {};
    const Line& line = lines_[static_cast<size_t>(index)];
    return QStringView(content_).sliced(line.start, line.length);
}

QRectF ScriptScrollSurface::lineRect(int index) const
{
    if (index < 0 || index >= lineCount())
        return {};
    const Line& line = lines_[static_cast<size_t>(index)];
    return {ScrollGeometry::horizontalInset, line.top - target_, ScrollGeometry::textWidth(measuredSize_.width()),
            line.height};
}

void ScriptScrollSurface::measure(double width)
{
    ++layoutCount_;
    lines_.clear();
    lineImages_.clear();
    cachedFirst_ = 0;

    const double wrapWidth = ScrollGeometry::textWidth(width);
    const double spacing = ScrollGeometry::lineSpacing(ScrollGeometry::drawnSize(pointSize_));
    double y = ScrollGeometry::verticalInset;

    const QChar* units = content_.constData();
    const qsizetype length = content_.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = units[i].unicode();
        if (!isLineEnding(c))
            continue;
        layOutParagraph(start, i, wrapWidth, y, spacing);
        if (c == u'\r' && i + 1 < length && units[i + 1].unicode() == u'\n')
            ++i;
        start = i + 1;
    }
    // A final line ending opens no further line.
    if (start < length)
        layOutParagraph(start, length, wrapWidth, y, spacing);
}

void ScriptScrollSurface::layOutParagraph(qsizetype start, qsizetype end, double width, double& y, double spacing)
{
    const QString paragraph = content_.sliced(start, end - start);
    const bool rightToLeft = paragraph.isRightToLeft();
    if (paragraph.size() <= longestUnbrokenRun) {
        layOutRun(paragraph, start, QTextOption::WrapAtWordBoundaryOrAnywhere, rightToLeft, width, y, spacing);
        return;
    }

    // Word wrapping measures a whole unbroken run for every line it fills, which
    // makes a very long run (a pasted URL, a line of one character) quadratic.
    // Such a run is wrapped by grapheme on lines of its own, where word wrapping
    // would have put it anyway.
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, paragraph);
    qsizetype pending = 0;
    qsizetype previous = 0;
    for (qsizetype next = breaks.toNextBoundary(); next != -1; next = breaks.toNextBoundary()) {
        if (next - previous > longestUnbrokenRun) {
            if (previous > pending)
                layOutRun(paragraph.sliced(pending, previous - pending), start + pending,
                          QTextOption::WrapAtWordBoundaryOrAnywhere, rightToLeft, width, y, spacing);
            layOutRun(paragraph.sliced(previous, next - previous), start + previous, QTextOption::WrapAnywhere,
                      rightToLeft, width, y, spacing);
            pending = next;
        }
        previous = next;
    }
    if (pending < paragraph.size())
        layOutRun(paragraph.sliced(pending), start + pending, QTextOption::WrapAtWordBoundaryOrAnywhere, rightToLeft,
                  width, y, spacing);
}

void ScriptScrollSurface::layOutRun(const QString& run, qsizetype start, QTextOption::WrapMode wrap, bool rightToLeft,
                                    double width, double& y, double spacing)
{
    QTextOption option;
    option.setWrapMode(wrap);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);

    QTextLayout layout(run, font_);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines_.push_back({start + line.textStart(), line.textLength(), y, line.height(), rightToLeft});
        y += line.height() + spacing;
    }
    layout.endLayout();
}

ScriptScrollSurface::LineImage ScriptScrollSurface::drawLine(const Line& line, const QColor& ink, qreal scale) const
{
    // Right-to-left paragraphs start at the right edge.
    QTextOption option(line.rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    option.setWrapMode(QTextOption::ManualWrap);
    option.setTextDirection(line.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);

    QTextLayout layout(content_.sliced(line.start, line.length), font_);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine shaped = layout.createLine();
    if (shaped.isValid()) {
        shaped.setLineWidth(ScrollGeometry::textWidth(measuredSize_.width()));
        shaped.setPosition(QPointF(0.0, 0.0));
    }
    layout.endLayout();

    // The ink may reach past the line box (stacked marks, tall fallback glyphs),
    // so the image covers the glyphs themselves.
    QRectF inkBounds;
    const QList<QGlyphRun> runs = layout.glyphRuns();
    for (const QGlyphRun& run : runs) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            inkBounds |= font.boundingRect(glyphs[i]).translated(positions[i]);
    }
    // Anti-aliasing spills a pixel; a runaway glyph must not make a huge image.
    const double lineWidth = ScrollGeometry::textWidth(measuredSize_.width());
    inkBounds = inkBounds.adjusted(-1, -1, 1, 1)
                    .intersected(QRectF(-lineWidth, -4 * line.height, 3 * lineWidth, 9 * line.height));
    if (inkBounds.isEmpty())
        return {};

    // Whole device pixels, so copying the image lands exactly where drawing would.
    const QPointF origin(std::floor(inkBounds.left() * scale) / scale, std::floor(inkBounds.top() * scale) / scale);
    const QSize pixels(static_cast<int>(std::ceil((inkBounds.right() - origin.x()) * scale)),
                       static_cast<int>(std::ceil((inkBounds.bottom() - origin.y()) * scale)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setPen(ink);
        layout.draw(&painter, -origin);
    }
    const double top = std::round(line.top * scale) / scale;
    return {std::move(image), QPointF(ScrollGeometry::horizontalInset, top) + origin};
}

void ScriptScrollSurface::keepLineImages(int first, int last, const QColor& ink, qreal scale)
{
    if (ink != cachedInk_ || scale != cachedScale_) {
        lineImages_.clear();
        cachedInk_ = ink;
        cachedScale_ = scale;
    }
    const int cachedLast = cachedFirst_ + static_cast<int>(lineImages_.size());
    if (first == cachedFirst_ && last == cachedLast)
        return;
    std::vector<LineImage> kept(static_cast<size_t>(std::max(0, last - first)));
    for (int i = first; i < last; ++i) {
        LineImage& slot = kept[static_cast<size_t>(i - first)];
        if (i >= cachedFirst_ && i < cachedLast)
            slot = std::move(lineImages_[static_cast<size_t>(i - cachedFirst_)]);
        else
            slot = drawLine(lines_[static_cast<size_t>(i)], ink, scale);
    }
    lineImages_.swap(kept);
    cachedFirst_ = first;
}

void ScriptScrollSurface::paintEvent(QPaintEvent*)
{
    if (lines_.empty() || measuredSize_.isEmpty())
        return;

    // The document moves by whole device pixels, which keeps the text sharp.
    const qreal scale = devicePixelRatioF();
    const double offset = ScrollGeometry::snap(target_, scale).pixels;

    // The lines in view, and one more at either end whose ink may reach in.
    const auto first = std::partition_point(lines_.begin(), lines_.end(),
                                            [offset](const Line& line) { return line.top + line.height <= offset; });
    const auto end = std::partition_point(first, lines_.end(),
                                          [bottom = offset + height()](const Line& line) { return line.top < bottom; });
    const int firstIndex = std::max(0, static_cast<int>(first - lines_.begin()) - 1);
    const int endIndex = std::min(lineCount(), static_cast<int>(end - lines_.begin()) + 1);
    keepLineImages(firstIndex, endIndex, MakerPalette::ink.resolved(this), scale);

    QPainter painter(this);
    for (const LineImage& line : lineImages_) {
        if (!line.image.isNull())
            painter.drawImage(line.position - QPointF(0.0, offset), line.image);
    }
}

void ScriptScrollSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    positionDocument();
}

void ScriptScrollSurface::wheelEvent(QWheelEvent* event)
{
    // The document moves only through the fraction: nothing else scrolls.
    event->accept();
    const double scrollable = scrollableHeight();
    if (scrollable <= 0.0)
        return;

    const bool precise = !event->pixelDelta().isNull();
    const double delta = precise ? event->pixelDelta().y() : event->angleDelta().y() / ScrollGeometry::angleUnitsPerNotch;
    // Gesture boundaries and sideways swipes carry no vertical movement: no seek.
    if (delta == 0.0)
        return;

    const double fraction = ScrollGeometry::wheelFraction(fraction_, delta, precise, scrollable);
    fraction_ = fraction;
    const QPointer<ScriptScrollSurface> self(this);
    seek_(fraction);
    if (self)
        positionDocument();
}

void ScriptScrollSurface::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    clock_.setWindow(window());
    positionDocument();
}

void ScriptScrollSurface::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    clock_.setWindow(nullptr);
}

void ScriptScrollSurface::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}
