#include "ScriptScrollSurfaceAccessible.h"

#include "ScriptDocument.h"
#include "ScriptLayout.h"
#include "ScriptScrollSurface.h"
#include "ScrollGeometry.h"

#include <QAccessible>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

namespace {

QAccessibleInterface* surfaceAccessibleFactory(const QString&, QObject* object)
{
    if (auto* surface = qobject_cast<ScriptScrollSurface*>(object))
        return new ScriptScrollSurfaceAccessible(surface);
    return nullptr;
}

// Laid out as the surface lays out `line` and draws it: one line, at the
// surface's text width, right-to-left paragraphs from the right.
struct ShapedLine {
    QTextLayout layout;
    QTextLine line;
};

void shape(ShapedLine& shaped, const ScriptScrollSurface& surface, const ScriptDocument::Line& line)
{
    QTextOption option(line.rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    option.setWrapMode(QTextOption::ManualWrap);
    option.setTextDirection(line.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    shaped.layout.setText(surface.text().sliced(line.start, line.length));
    shaped.layout.setFont(surface.textFont());
    shaped.layout.setTextOption(option);
    shaped.layout.beginLayout();
    shaped.line = shaped.layout.createLine();
    if (shaped.line.isValid()) {
        shaped.line.setLineWidth(ScrollGeometry::textWidth(surface.width()));
        shaped.line.setPosition(QPointF(0.0, 0.0));
    }
    shaped.layout.endLayout();
}

} // namespace

ScriptScrollSurfaceAccessible::ScriptScrollSurfaceAccessible(ScriptScrollSurface* surface)
    : QAccessibleWidget(surface, QAccessible::EditableText)
{
}

void ScriptScrollSurfaceAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(surfaceAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void ScriptScrollSurfaceAccessible::textReplaced(ScriptScrollSurface* surface, const QString& before)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextUpdateEvent event(surface, 0, before, surface->text());
    QAccessible::updateAccessibility(&event);
}

void ScriptScrollSurfaceAccessible::moved(ScriptScrollSurface* surface)
{
    if (!QAccessible::isActive())
        return;
    auto* accessible = dynamic_cast<ScriptScrollSurfaceAccessible*>(QAccessible::queryAccessibleInterface(surface));
    if (accessible == nullptr)
        return;
    const int caret = accessible->cursorPosition();
    if (caret == accessible->toldCaret_)
        return;
    accessible->toldCaret_ = caret;
    QAccessibleTextCursorEvent event(surface, caret);
    QAccessible::updateAccessibility(&event);
}

ScriptScrollSurface* ScriptScrollSurfaceAccessible::surface() const
{
    return static_cast<ScriptScrollSurface*>(widget());
}

void* ScriptScrollSurfaceAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State ScriptScrollSurfaceAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    return state;
}

void ScriptScrollSurfaceAccessible::selection(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

int ScriptScrollSurfaceAccessible::selectionCount() const
{
    return 0;
}

// The script is read, never selected or edited.
void ScriptScrollSurfaceAccessible::addSelection(int, int)
{
}
void ScriptScrollSurfaceAccessible::removeSelection(int)
{
}
void ScriptScrollSurfaceAccessible::setSelection(int, int, int)
{
}
void ScriptScrollSurfaceAccessible::setCursorPosition(int)
{
}
void ScriptScrollSurfaceAccessible::scrollToSubstring(int, int)
{
}

int ScriptScrollSurfaceAccessible::cursorPosition() const
{
    const ScriptScrollSurface& shown = *surface();
    const ScriptDocument& document = shown.document();
    std::vector<int> lines;
    const double top = shown.documentOffset();
    document.linesIn(top, top + shown.height(), lines);
    return lines.empty() ? 0 : static_cast<int>(document.line(lines.front()).start);
}

int ScriptScrollSurfaceAccessible::characterCount() const
{
    return static_cast<int>(std::min<qsizetype>(surface()->text().size(), std::numeric_limits<int>::max()));
}

QString ScriptScrollSurfaceAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    const int start = std::clamp(startOffset, 0, count);
    const int end = endOffset < 0 ? count : std::clamp(endOffset, start, count);
    return surface()->text().sliced(start, end - start);
}

QString ScriptScrollSurfaceAccessible::attributes(int, int* startOffset, int* endOffset) const
{
    // One run in one font and colour.
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

QString ScriptScrollSurfaceAccessible::found(Unit unit, int* startOffset, int* endOffset) const
{
    *startOffset = unit.start;
    *endOffset = unit.end;
    return text(unit.start, unit.end);
}

QString ScriptScrollSurfaceAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                    int* startOffset, int* endOffset) const
{
    const int count = characterCount();
    if (count == 0 || offset < 0 || offset > count)
        return found({}, startOffset, endOffset);
    // At the very end: the last unit, as a caret there belongs to it.
    return found(unitAt(std::min(offset, count - 1), boundaryType), startOffset, endOffset);
}

QString ScriptScrollSurfaceAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                        int* startOffset, int* endOffset) const
{
    const int count = characterCount();
    if (count == 0 || offset <= 0 || offset > count)
        return found({}, startOffset, endOffset);
    const Unit at = unitAt(std::min(offset, count - 1), boundaryType);
    const int before = offset == count && at.end == count ? at.start : std::min(at.start, offset) - 1;
    if (before < 0)
        return found({}, startOffset, endOffset);
    return found(unitAt(before, boundaryType), startOffset, endOffset);
}

QString ScriptScrollSurfaceAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                       int* startOffset, int* endOffset) const
{
    const int count = characterCount();
    if (count == 0 || offset < 0 || offset >= count)
        return found({count, count}, startOffset, endOffset);
    const Unit at = unitAt(offset, boundaryType);
    if (at.end >= count)
        return found({count, count}, startOffset, endOffset);
    return found(unitAt(at.end, boundaryType), startOffset, endOffset);
}

ScriptScrollSurfaceAccessible::Unit ScriptScrollSurfaceAccessible::unitAt(int offset,
                                                                          QAccessible::TextBoundaryType type) const
{
    switch (type) {
    case QAccessible::NoBoundary:
        return {0, characterCount()};
    case QAccessible::LineBoundary: {
        const int line = lineAt(offset);
        return line >= 0 ? lineUnit(line) : paragraphAt(offset);
    }
    case QAccessible::ParagraphBoundary:
        return paragraphAt(offset);
    case QAccessible::CharBoundary:
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary:
        break;
    }
    // Graphemes, words and sentences never cross a paragraph: found within it.
    const Unit paragraph = paragraphAt(offset);
    const QStringView within = QStringView(surface()->text()).sliced(paragraph.start, paragraph.end - paragraph.start);
    const QTextBoundaryFinder::BoundaryType kind = type == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                                                   : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                                       : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(kind, within.data(), within.size());
    const qsizetype at = offset - paragraph.start;
    finder.setPosition(at);
    const qsizetype start = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
    finder.setPosition(at);
    const qsizetype end = finder.toNextBoundary();
    return {paragraph.start + static_cast<int>(std::max<qsizetype>(start, 0)),
            end < 0 ? paragraph.end : paragraph.start + static_cast<int>(end)};
}

std::size_t ScriptScrollSurfaceAccessible::paragraphIndex(int offset) const
{
    const QString& script = surface()->text();
    if (!paragraphsFound_ || paragraphsOf_.constData() != script.constData() || paragraphsOf_.size() != script.size()) {
        paragraphsOf_ = script;
        paragraphsFound_ = true;
        paragraphs_ = ScriptLayout::paragraphs(script);
    }
    // The paragraph that starts last at or before `offset` (there is one: the
    // first starts at 0, and this is asked only of a text with characters).
    const auto next = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), offset,
                                       [](int at, const ScriptLayout::Span& span) { return at < span.start; });
    return static_cast<std::size_t>(next - paragraphs_.begin()) - 1;
}

ScriptScrollSurfaceAccessible::Unit ScriptScrollSurfaceAccessible::paragraphAt(int offset) const
{
    // A paragraph runs to where the next one starts: its line ending is its own.
    const std::size_t index = paragraphIndex(offset);
    const int end = index + 1 < paragraphs_.size() ? static_cast<int>(paragraphs_[index + 1].start) : characterCount();
    return {static_cast<int>(paragraphs_[index].start), end};
}

int ScriptScrollSurfaceAccessible::lineAt(int offset) const
{
    const ScriptDocument& document = surface()->document();
    if (document.generation() != linesIndexedGeneration_
        || static_cast<std::size_t>(document.lineCount()) != linesByStart_.size()) {
        linesByStart_.resize(static_cast<std::size_t>(document.lineCount()));
        std::iota(linesByStart_.begin(), linesByStart_.end(), 0);
        std::stable_sort(linesByStart_.begin(), linesByStart_.end(),
                         [&document](int a, int b) { return document.line(a).start < document.line(b).start; });
        linesIndexedGeneration_ = document.generation();
    }
    // Only the line that starts last at or before `offset` can hold it: lines do
    // not overlap, and one ends (with its line ending) where the next begins.
    const auto next = std::upper_bound(linesByStart_.begin(), linesByStart_.end(), offset,
                                       [&document](int at, int index) { return at < document.line(index).start; });
    if (next == linesByStart_.begin())
        return -1;
    const int index = *std::prev(next);
    const ScriptDocument::Line& line = document.line(index);
    // Past the end of its text only by its line ending, one or two units.
    if (offset >= line.start + line.length + 2)
        return -1;
    if (offset < line.start + line.length || offset < lineUnit(index).end)
        return index;
    return -1;
}

ScriptScrollSurfaceAccessible::Unit ScriptScrollSurfaceAccessible::lineUnit(int line) const
{
    const ScriptDocument::Line& laidOut = surface()->document().line(line);
    const int start = static_cast<int>(laidOut.start);
    const int end = static_cast<int>(laidOut.start + laidOut.length);
    // The last line of a paragraph takes its line ending, as a line of an
    // editor does, so every character belongs to some line.
    if (end >= paragraphs_[paragraphIndex(start)].end)
        return {start, paragraphAt(start).end};
    return {start, end};
}

QRect ScriptScrollSurfaceAccessible::characterRect(int offset) const
{
    const ScriptScrollSurface& shown = *surface();
    const int index = offset >= 0 && offset < characterCount() ? lineAt(offset) : -1;
    if (index < 0)
        return {};
    const ScriptDocument::Line& line = shown.document().line(index);
    ShapedLine shaped;
    shape(shaped, shown, line);
    if (!shaped.line.isValid())
        return {};
    const int within = std::min(offset - static_cast<int>(line.start), static_cast<int>(line.length));
    const qreal from = shaped.line.cursorToX(within);
    const qreal to = within < line.length ? shaped.line.cursorToX(within + 1) : from;
    const double top = shown.document().lineTop(index) - shown.documentOffset();
    const QRectF box(ScrollGeometry::horizontalInset + std::min(from, to), top, std::abs(to - from), line.height);
    return QRect(shown.mapToGlobal(box.topLeft().toPoint()), box.size().toSize());
}

int ScriptScrollSurfaceAccessible::offsetAtPoint(const QPoint& point) const
{
    const ScriptScrollSurface& shown = *surface();
    const QPoint local = shown.mapFromGlobal(point);
    if (!shown.rect().contains(local))
        return -1;
    const ScriptDocument& document = shown.document();
    const double y = shown.documentOffset() + local.y();
    std::vector<int> lines;
    document.linesIn(y, y + 1.0, lines);
    if (lines.empty())
        return -1;
    const ScriptDocument::Line& line = document.line(lines.front());
    ShapedLine shaped;
    shape(shaped, shown, line);
    if (!shaped.line.isValid())
        return -1;
    return static_cast<int>(line.start) + shaped.line.xToCursor(local.x() - ScrollGeometry::horizontalInset);
}
