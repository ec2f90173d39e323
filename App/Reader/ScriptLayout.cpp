#include "ScriptLayout.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace ScriptLayout {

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

bool cancelledNow(const std::atomic<bool>* cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

// Lays out one run of a paragraph; returns false when cancelled.
bool layOutRun(const QString& run, qsizetype start, QTextOption::WrapMode wrap, bool rightToLeft, const QFont& font,
               double width, double spacing, int block, double& y, std::vector<Line>& lines,
               const std::atomic<bool>* cancelled)
{
    QTextOption option;
    option.setWrapMode(wrap);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);

    QTextLayout layout(run, font);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    for (;;) {
        if (cancelledNow(cancelled)) {
            layout.endLayout();
            return false;
        }
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines.push_back({start + line.textStart(), line.textLength(), y, line.height(), block, rightToLeft});
        y += line.height() + spacing;
    }
    layout.endLayout();
    return true;
}

} // namespace

std::vector<Span> paragraphs(const QString& text)
{
    std::vector<Span> found;
    const QChar* units = text.constData();
    const qsizetype length = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = units[i].unicode();
        if (!isLineEnding(c))
            continue;
        found.push_back({start, i});
        if (c == u'\r' && i + 1 < length && units[i + 1].unicode() == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < length)
        found.push_back({start, length});
    return found;
}

std::vector<Span> pieces(const QString& text, Span paragraph, qsizetype limit)
{
    limit = std::max<qsizetype>(limit, 1);
    if (paragraph.end - paragraph.start <= limit)
        return {paragraph};
    const QStringView view = QStringView(text).sliced(paragraph.start, paragraph.end - paragraph.start);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, view.data(), view.size());
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, view.data(), view.size());
    std::vector<Span> result;
    qsizetype start = 0;
    while (view.size() - start > limit) {
        // The last line-break opportunity within the limit, else the last
        // character boundary, else (one enormous cluster) the next one.
        breaks.setPosition(start + limit + 1);
        qsizetype cut = breaks.toPreviousBoundary();
        if (cut <= start) {
            graphemes.setPosition(start + limit + 1);
            cut = graphemes.toPreviousBoundary();
        }
        if (cut <= start) {
            graphemes.setPosition(start + limit);
            cut = graphemes.toNextBoundary();
        }
        if (cut <= start || cut >= view.size())
            break;
        result.push_back({paragraph.start + start, paragraph.start + cut});
        start = cut;
    }
    result.push_back({paragraph.start + start, paragraph.end});
    return result;
}

double layOut(const QString& text, Span paragraph, const QFont& font, double width, double spacing, int block,
              double top, std::vector<Line>& lines, const std::atomic<bool>* cancelled)
{
    double y = top;
    const qsizetype start = paragraph.start;
    const QString whole = text.sliced(start, paragraph.end - start);
    const bool rightToLeft = whole.isRightToLeft();
    if (whole.size() <= longestUnbrokenRun) {
        const bool done = layOutRun(whole, start, QTextOption::WrapAtWordBoundaryOrAnywhere, rightToLeft, font, width,
                                    spacing, block, y, lines, cancelled);
        return done ? y : -1.0;
    }

    // Word wrapping measures a whole unbroken run for every line it fills, which
    // makes a very long run (a pasted URL, a line of one character) quadratic.
    // Such a run is wrapped by grapheme on lines of its own, where word wrapping
    // would have put it anyway.
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, whole);
    qsizetype pending = 0;
    qsizetype previous = 0;
    for (qsizetype next = breaks.toNextBoundary(); next != -1; next = breaks.toNextBoundary()) {
        if (next - previous > longestUnbrokenRun) {
            if (previous > pending
                && !layOutRun(whole.sliced(pending, previous - pending), start + pending,
                              QTextOption::WrapAtWordBoundaryOrAnywhere, rightToLeft, font, width, spacing, block, y,
                              lines, cancelled))
                return -1.0;
            if (!layOutRun(whole.sliced(previous, next - previous), start + previous, QTextOption::WrapAnywhere,
                           rightToLeft, font, width, spacing, block, y, lines, cancelled))
                return -1.0;
            pending = next;
        }
        previous = next;
    }
    if (pending < whole.size()
        && !layOutRun(whole.sliced(pending), start + pending, QTextOption::WrapAtWordBoundaryOrAnywhere, rightToLeft,
                      font, width, spacing, block, y, lines, cancelled))
        return -1.0;
    return y;
}

} // namespace ScriptLayout
