#pragma once

#include "ScriptLayout.h"

#include <QAccessibleWidget>
#include <QString>

#include <vector>

class ScriptScrollSurface;

// The full-script surface as assistive technologies see it: a read-only,
// multi-line text named "Full script", holding the whole script, its lines
// those the surface shows, its caret at the start of the first line in view, so
// it follows the scroll. Nothing is selectable and the caret cannot be moved.
//
// Everything is worked out when a client asks. The surface tells it of a new
// text and of each move, which cost nothing while no client listens and, with
// one, send an event only when the first line in view changes.
class ScriptScrollSurfaceAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ScriptScrollSurfaceAccessible(ScriptScrollSurface* surface);

    // Makes this the interface of every surface.
    static void install();
    // The surface now shows another text, `before` the one it showed.
    static void textReplaced(ScriptScrollSurface* surface, const QString& before);
    // The surface moved or laid its text out again.
    static void moved(ScriptScrollSurface* surface);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    using QAccessibleWidget::text;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    struct Unit {
        int start = 0;
        int end = 0;
    };

    ScriptScrollSurface* surface() const;
    // The unit of `type` that holds `offset` (0 <= offset < characterCount()).
    Unit unitAt(int offset, QAccessible::TextBoundaryType type) const;
    Unit paragraphAt(int offset) const;
    // Which of `paragraphs_` (their text without the line ending) holds `offset`.
    std::size_t paragraphIndex(int offset) const;
    // The laid-out line holding `offset` with the line ending after it; none
    // (-1) where that part of a long script is not laid out yet.
    int lineAt(int offset) const;
    Unit lineUnit(int line) const;
    QString found(Unit unit, int* startOffset, int* endOffset) const;

    // The caret last told to clients.
    int toldCaret_ = -1;
    // The paragraphs of `paragraphsOf_`, found on first need. The text is held
    // (shared, not copied), so the same data is the same text.
    mutable QString paragraphsOf_;
    mutable bool paragraphsFound_ = false;
    mutable std::vector<ScriptLayout::Span> paragraphs_;
    // The document's laid-out lines ordered by where their text starts (it keeps
    // them in the order they were laid out until it is complete), so a screen
    // reader walking a long script finds each line without walking them all.
    // Made again when the lines change.
    mutable std::vector<int> linesByStart_;
    mutable int linesIndexedGeneration_ = -1;
};
