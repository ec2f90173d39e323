#include "Rehearsal.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Steps this long mean the display stalled (or the reader was away): reading stops
// rather than jumping ahead.
constexpr double kStallSeconds = 0.1;
constexpr double kMaximumWordsPerMinute = 400;

std::shared_ptr<const ReadingPlan> orEmptyPlan(std::shared_ptr<const ReadingPlan> plan)
{
    if (plan)
        return plan;
    return std::make_shared<const ReadingPlan>(std::string_view{}, 1);
}

} // namespace

Rehearsal::Rehearsal(ReadingPlan plan)
    : plan_(std::make_shared<const ReadingPlan>(std::move(plan)))
{
}

Rehearsal::Rehearsal(std::shared_ptr<const ReadingPlan> plan)
    : plan_(orEmptyPlan(std::move(plan)))
{
}

const Passage* Rehearsal::current() const
{
    const auto& passages = plan_->passages();
    if (passageIndex_ < 0 || passageIndex_ >= static_cast<std::int64_t>(passages.size()))
        return nullptr;
    return &passages[static_cast<std::size_t>(passageIndex_)];
}

double Rehearsal::progress() const
{
    const std::int64_t total = plan_->wordCount();
    if (total <= 0)
        return 0;
    if (finished_)
        return 1;
    const double offset = static_cast<double>(plan_->passageWordOffsets()[static_cast<std::size_t>(passageIndex_)]);
    return std::min((offset + wordsIntoPassage_) / static_cast<double>(total), 1.0);
}

void Rehearsal::toggle()
{
    if (!current())
        return;
    if (finished_) {
        passageIndex_ = 0;
        wordsIntoPassage_ = 0;
        finished_ = false;
        running_ = true;
        return;
    }
    running_ = !running_;
}

void Rehearsal::resume()
{
    if (current() && !finished_)
        running_ = true;
}

void Rehearsal::pause()
{
    running_ = false;
}

void Rehearsal::rewind()
{
    passageIndex_ = 0;
    wordsIntoPassage_ = 0;
    running_ = false;
    finished_ = false;
}

void Rehearsal::move(std::int64_t to)
{
    const auto count = static_cast<std::int64_t>(plan_->passages().size());
    if (count == 0)
        return;
    passageIndex_ = std::clamp<std::int64_t>(to, 0, count - 1);
    wordsIntoPassage_ = 0;
    running_ = false;
    finished_ = false;
}

void Rehearsal::seek(double fraction)
{
    if (!std::isfinite(fraction) || plan_->wordCount() <= 0)
        return;
    const double x = std::clamp(fraction, 0.0, 1.0);
    finished_ = x == 1;
    const double target = static_cast<double>(plan_->wordCount()) * x;

    // Binary search for the last passage whose offset is at or below the target, so a
    // target on a boundary selects the later passage.
    const auto& offsets = plan_->passageWordOffsets();
    std::size_t low = 0;
    std::size_t high = offsets.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (target >= static_cast<double>(offsets[middle]))
            low = middle + 1;
        else
            high = middle;
    }
    const std::size_t index = low > 0 ? low - 1 : 0;
    // The passage's word count from the offsets, so a seek touches only that one array.
    const std::int64_t passageEnd = index + 1 < offsets.size() ? offsets[index + 1] : plan_->wordCount();
    passageIndex_ = static_cast<std::int64_t>(index);
    wordsIntoPassage_ = std::min(static_cast<double>(passageEnd - offsets[index]),
                                 target - static_cast<double>(offsets[index]));
    if (x == 1)
        running_ = false;
}

void Rehearsal::elapse(double seconds, double wordsPerMinute)
{
    if (!std::isfinite(seconds) || !running_ || !std::isfinite(wordsPerMinute) || seconds <= 0 || wordsPerMinute <= 0
        || !current())
        return;
    if (seconds >= kStallSeconds) {
        running_ = false;
        return;
    }
    const double pace = std::min(wordsPerMinute, kMaximumWordsPerMinute);
    wordsIntoPassage_ += seconds * pace / 60;

    const auto& passages = plan_->passages();
    const auto last = static_cast<std::int64_t>(passages.size()) - 1;
    for (;;) {
        const auto words = static_cast<double>(passages[static_cast<std::size_t>(passageIndex_)].wordCount);
        if (wordsIntoPassage_ < words)
            return;
        if (passageIndex_ == last) {
            wordsIntoPassage_ = words;
            running_ = false;
            finished_ = true;
            return;
        }
        wordsIntoPassage_ -= words;
        ++passageIndex_;
    }
}

bool operator==(const Rehearsal& a, const Rehearsal& b)
{
    return a.passageIndex_ == b.passageIndex_ && a.wordsIntoPassage_ == b.wordsIntoPassage_ && a.running_ == b.running_
           && a.finished_ == b.finished_ && (a.plan_ == b.plan_ || *a.plan_ == *b.plan_);
}
