#pragma once

#include "ScriptLayout.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <vector>

// The script as the full-script surface lays it out: blocks of text (paragraphs)
// with their lines and where they sit in the document. A short script is laid
// out at once. A long one is laid out on a worker thread, so the window never
// waits for it; meanwhile the blocks the surface asks for are laid out at once,
// here, and the height of the others is estimated, so the document can be shown
// and read from the first frame. When the worker is done its exact layout takes
// the place of the estimate (completed()). Main thread only, like its surface.
class ScriptDocument : public QObject {
    Q_OBJECT

public:
    using Line = ScriptLayout::Line;

    // Scripts up to this many UTF-16 units are laid out at once: a few
    // milliseconds, whatever the mix of writing systems.
    static constexpr qsizetype immediateLimit = 32 * 1024;

    explicit ScriptDocument(QObject* parent = nullptr);
    ~ScriptDocument() override;

    // Starts over with `text` wrapped at `width` in `font`, with `spacing` after
    // every line. Tops count from `topInset`.
    void reset(const QString& text, const QFont& font, double width, double spacing, double topInset);
    bool isComplete() const { return complete_; }
    // While held, a long script's worker is not started (a reset only
    // estimates); letting go starts it. For a window's first frame, whose
    // thread would share the machine's memory and cores with the worker.
    void setWorkerHeld(bool held);
    // Changes whenever lines are replaced, so what was keyed by line index is stale.
    int generation() const { return generation_; }

    // From the first line's top to the last line's bottom: exact once complete,
    // estimated in part before.
    double usedHeight() const;
    // Lays out, here and now, every block that reaches into [top, bottom) of the
    // document. Returns whether anything was laid out (positions below it moved).
    bool ensureLaidOut(double top, double bottom);

    // Lines laid out so far, in no particular order until complete.
    int lineCount() const { return static_cast<int>(lines_.size()); }
    const Line& line(int index) const { return lines_[static_cast<std::size_t>(index)]; }
    double lineTop(int index) const;
    // Indices of the laid-out lines whose boxes reach into [top, bottom), top
    // to bottom.
    void linesIn(double top, double bottom, std::vector<int>& indices) const;

signals:
    // The worker's exact layout replaced the estimate.
    void completed();

private:
    struct Block {
        ScriptLayout::Span span;
        int firstLine = -1;
        int lineCount = 0;
        double height = 0.0;
        bool laidOut() const { return firstLine >= 0; }
    };
    struct Job;

    void layOutBlock(std::size_t index);
    void learnEstimate();
    double estimatedHeight(const ScriptLayout::Span& span) const;
    void computeTops();
    void startJob();
    void stopJob();
    void collectJob();

    QString text_;
    double width_ = 0.0;
    double spacing_ = 0.0;
    double topInset_ = 0.0;
    QFont font_;

    std::vector<Block> blocks_;
    // tops_[i] is the top of block i; tops_.back() the bottom of the last.
    std::vector<double> tops_;
    std::vector<Line> lines_;
    bool complete_ = true;
    bool learned_ = false;
    int generation_ = 0;
    double linesPerUnit_ = 0.0;
    double pitch_ = 0.0;

    // One worker at a time; a new layout cancels the old and waits its turn.
    QThreadPool pool_;
    std::shared_ptr<Job> job_;
    bool workerHeld_ = false;
    bool jobDue_ = false;
    QTimer* collect_ = nullptr;
};
