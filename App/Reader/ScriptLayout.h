#pragma once

#include <QFont>
#include <QString>

#include <atomic>
#include <vector>

// How the full-script surface breaks a script into lines: a paragraph at every
// line ending (CR LF counts as one), each wrapped at a width in one font. These
// functions keep no state and touch nothing shared, so they run on any thread
// with a font made on that thread.
namespace ScriptLayout {

// A range [start, end) of UTF-16 units of the script.
struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
};

// One laid-out line: a span of the text and its box, its top measured from the
// top of the block it belongs to.
struct Line {
    qsizetype start = 0;
    qsizetype length = 0;
    double top = 0.0;
    double height = 0.0;
    int block = 0;
    bool rightToLeft = false;
};

// The paragraphs of `text`. A final line ending opens no further paragraph.
std::vector<Span> paragraphs(const QString& text);

// Cuts a long paragraph into pieces of at most about `limit` units at places
// where a line may break (inside an unbroken run, between characters). Each
// piece starts a line of its own, so this is for a first, approximate layout.
std::vector<Span> pieces(const QString& text, Span paragraph, qsizetype limit);

// Appends the lines of `paragraph` wrapped at `width`, marked as `block`, with
// tops from `top` on; every line is followed by `spacing`. Returns the top after
// the last line, or a negative value when `cancelled` turned true on the way.
double layOut(const QString& text, Span paragraph, const QFont& font, double width, double spacing, int block,
              double top, std::vector<Line>& lines, const std::atomic<bool>* cancelled = nullptr);

} // namespace ScriptLayout
