#include "ScriptDocument.h"

#include <QFontMetricsF>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace {

// Very long paragraphs are laid out in pieces of about this many units while the
// worker has not finished, so a paragraph of a whole script never has to be laid
// out at once to show a part of it.
constexpr qsizetype interimPieceLimit = 2000;
// How often the main thread looks whether the worker is done.
constexpr int collectIntervalMilliseconds = 16;

} // namespace

struct ScriptDocument::Job {
    QString text;
    // A copy of its own: a font caches its engines in itself, so one font must
    // not be used by two threads.
    QFont font;
    double width = 0.0;
    double spacing = 0.0;
    std::atomic<bool> cancelled{false};
    // Set last, once blocks and lines are complete.
    std::atomic<bool> finished{false};
    std::vector<Block> blocks;
    std::vector<Line> lines;
};

namespace {

template <typename Block>
bool layOutParagraphs(const QString& text, const QFont& font, double width, double spacing, std::vector<Block>& blocks,
                      std::vector<ScriptLayout::Line>& lines, const std::atomic<bool>* cancelled)
{
    const std::vector<ScriptLayout::Span> paragraphs = ScriptLayout::paragraphs(text);
    blocks.reserve(paragraphs.size());
    lines.reserve(paragraphs.size() + static_cast<std::size_t>(text.size() / 64));
    for (const ScriptLayout::Span& paragraph : paragraphs) {
        Block block;
        block.span = paragraph;
        block.firstLine = static_cast<int>(lines.size());
        block.height = ScriptLayout::layOut(text, paragraph, font, width, spacing, static_cast<int>(blocks.size()), 0.0,
                                            lines, cancelled);
        if (block.height < 0.0)
            return false;
        block.lineCount = static_cast<int>(lines.size()) - block.firstLine;
        blocks.push_back(block);
    }
    return true;
}

} // namespace

ScriptDocument::ScriptDocument(QObject* parent)
    : QObject(parent)
    , collect_(new QTimer(this))
{
    pool_.setMaxThreadCount(1);
    collect_->setInterval(collectIntervalMilliseconds);
    connect(collect_, &QTimer::timeout, this, &ScriptDocument::collectJob);
}

ScriptDocument::~ScriptDocument()
{
    // The worker uses fonts, which must not outlive the application: it stops
    // at its next line and is waited for.
    stopJob();
    pool_.waitForDone();
}

void ScriptDocument::reset(const QString& text, const QFont& font, double width, double spacing, double topInset)
{
    stopJob();
    text_ = text;
    width_ = width;
    spacing_ = spacing;
    topInset_ = topInset;
    font_ = font;
    blocks_.clear();
    lines_.clear();
    learned_ = false;
    ++generation_;

    if (text.size() <= immediateLimit) {
        layOutParagraphs(text_, font_, width_, spacing_, blocks_, lines_, nullptr);
        complete_ = true;
        computeTops();
        return;
    }

    complete_ = false;
    const QFontMetricsF metrics(font_);
    pitch_ = metrics.height() + spacing_;
    linesPerUnit_ = metrics.averageCharWidth() / std::max(width_, 1.0);
    for (const ScriptLayout::Span& paragraph : ScriptLayout::paragraphs(text_)) {
        for (const ScriptLayout::Span& piece : ScriptLayout::pieces(text_, paragraph, interimPieceLimit)) {
            Block block;
            block.span = piece;
            block.height = estimatedHeight(piece);
            blocks_.push_back(block);
        }
    }
    computeTops();
    if (workerHeld_)
        jobDue_ = true;
    else
        startJob();
}

void ScriptDocument::setWorkerHeld(bool held)
{
    workerHeld_ = held;
    if (!held && std::exchange(jobDue_, false))
        startJob();
}

double ScriptDocument::usedHeight() const
{
    if (blocks_.empty())
        return 0.0;
    // The last line has no spacing after it.
    return std::max(0.0, tops_.back() - topInset_ - spacing_);
}

bool ScriptDocument::ensureLaidOut(double top, double bottom)
{
    if (complete_ || blocks_.empty() || !(top < bottom))
        return false;
    // The first block whose bottom lies below `top`.
    auto first = std::upper_bound(tops_.begin() + 1, tops_.end(), top);
    std::size_t index = static_cast<std::size_t>(first - (tops_.begin() + 1));
    bool laidOut = false;
    for (; index < blocks_.size() && tops_[index] < bottom; ++index) {
        if (blocks_[index].laidOut())
            continue;
        layOutBlock(index);
        laidOut = true;
    }
    if (!laidOut)
        return false;
    if (!learned_)
        learnEstimate();
    computeTops();
    return true;
}

double ScriptDocument::lineTop(int index) const
{
    const Line& shown = line(index);
    return tops_[static_cast<std::size_t>(shown.block)] + shown.top;
}

void ScriptDocument::linesIn(double top, double bottom, std::vector<int>& indices) const
{
    indices.clear();
    if (blocks_.empty() || !(top < bottom))
        return;
    auto first = std::upper_bound(tops_.begin() + 1, tops_.end(), top);
    for (std::size_t index = static_cast<std::size_t>(first - (tops_.begin() + 1));
         index < blocks_.size() && tops_[index] < bottom; ++index) {
        const Block& block = blocks_[index];
        for (int i = block.firstLine; block.laidOut() && i < block.firstLine + block.lineCount; ++i) {
            const double lineTop = tops_[index] + lines_[static_cast<std::size_t>(i)].top;
            if (lineTop < bottom && lineTop + lines_[static_cast<std::size_t>(i)].height > top)
                indices.push_back(i);
        }
    }
}

void ScriptDocument::layOutBlock(std::size_t index)
{
    Block& block = blocks_[index];
    block.firstLine = static_cast<int>(lines_.size());
    block.height = ScriptLayout::layOut(text_, block.span, font_, width_, spacing_, static_cast<int>(index), 0.0,
                                        lines_, nullptr);
    block.lineCount = static_cast<int>(lines_.size()) - block.firstLine;
}

void ScriptDocument::learnEstimate()
{
    // Learned once, from the first blocks laid out: changing the estimate later
    // would move text already on screen every time a block gets laid out.
    learned_ = true;
    double lines = 0.0;
    double height = 0.0;
    double wrappedLines = 0.0;
    double wrappedUnits = 0.0;
    for (const Block& block : blocks_) {
        if (!block.laidOut())
            continue;
        lines += block.lineCount;
        height += block.height;
        if (block.lineCount > 1) {
            wrappedLines += block.lineCount;
            wrappedUnits += static_cast<double>(block.span.end - block.span.start);
        }
    }
    if (lines > 0.0)
        pitch_ = height / lines;
    if (wrappedUnits > 0.0)
        linesPerUnit_ = wrappedLines / wrappedUnits;
    for (Block& block : blocks_) {
        if (!block.laidOut())
            block.height = estimatedHeight(block.span);
    }
}

double ScriptDocument::estimatedHeight(const ScriptLayout::Span& span) const
{
    const double units = static_cast<double>(span.end - span.start);
    return std::max(1.0, std::ceil(units * linesPerUnit_)) * pitch_;
}

void ScriptDocument::computeTops()
{
    tops_.resize(blocks_.size() + 1);
    tops_[0] = topInset_;
    for (std::size_t index = 0; index < blocks_.size(); ++index)
        tops_[index + 1] = tops_[index] + blocks_[index].height;
}

void ScriptDocument::startJob()
{
    auto job = std::make_shared<Job>();
    job->text = text_;
    job->font = font_;
    // Any change detaches a shared font: the worker's copy is then its own.
    job->font.setPixelSize(font_.pixelSize());
    job->width = width_;
    job->spacing = spacing_;
    job_ = job;
    pool_.start([job] {
        if (layOutParagraphs(job->text, job->font, job->width, job->spacing, job->blocks, job->lines, &job->cancelled))
            job->finished.store(true, std::memory_order_release);
    });
    collect_->start();
}

void ScriptDocument::stopJob()
{
    jobDue_ = false;
    collect_->stop();
    if (!job_)
        return;
    job_->cancelled.store(true, std::memory_order_relaxed);
    job_.reset();
}

void ScriptDocument::collectJob()
{
    if (!job_ || !job_->finished.load(std::memory_order_acquire))
        return;
    collect_->stop();
    blocks_ = std::move(job_->blocks);
    lines_ = std::move(job_->lines);
    job_.reset();
    complete_ = true;
    ++generation_;
    computeTops();
    emit completed();
}
