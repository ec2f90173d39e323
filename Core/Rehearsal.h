#pragma once

#include "ReadingPlan.h"

#include <cstdint>
#include <memory>

// The reading position over a plan and its pacing. A plain value: copies share
// the immutable plan, so copying a rehearsal of a long script is cheap.
class Rehearsal {
public:
    explicit Rehearsal(ReadingPlan plan);
    explicit Rehearsal(std::shared_ptr<const ReadingPlan> plan);

    const ReadingPlan& plan() const { return *plan_; }
    // The plan itself, for holders that tell plans apart by identity.
    const std::shared_ptr<const ReadingPlan>& sharedPlan() const { return plan_; }
    std::int64_t passageIndex() const { return passageIndex_; }
    double wordsIntoPassage() const { return wordsIntoPassage_; }
    bool running() const { return running_; }
    bool finished() const { return finished_; }

    // The passage at `passageIndex`, or nullptr when the plan has no passages.
    const Passage* current() const;
    // 0…1: how far reading has come, in words.
    double progress() const;

    void toggle();
    void resume();
    void pause();
    void rewind();
    void move(std::int64_t to);
    void seek(double fraction);
    void elapse(double seconds, double wordsPerMinute);

    friend bool operator==(const Rehearsal& a, const Rehearsal& b);

private:
    std::shared_ptr<const ReadingPlan> plan_;
    std::int64_t passageIndex_ = 0;
    double wordsIntoPassage_ = 0;
    bool running_ = false;
    bool finished_ = false;
};
