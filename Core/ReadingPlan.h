#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One passage of a reading plan: at most `maximumWords` words of one line.
struct Passage {
    std::int64_t id = 0;         // index in its plan, from 0 across the whole text
    std::string text;            // the passage's words joined by single spaces
    std::int64_t wordCount = 0;  // at least 1

    friend bool operator==(const Passage&, const Passage&) = default;
};

// A script text cut into passages that never span lines.
class ReadingPlan {
public:
    ReadingPlan(std::string_view text, std::int64_t maximumWords);

    const std::vector<Passage>& passages() const { return passages_; }
    const std::string& sourceText() const { return sourceText_; }
    std::int64_t wordCount() const { return wordCount_; }
    const std::vector<std::int64_t>& passageWordOffsets() const { return passageWordOffsets_; }

    friend bool operator==(const ReadingPlan&, const ReadingPlan&) = default;

private:
    std::vector<Passage> passages_;
    std::string sourceText_;
    std::int64_t wordCount_ = 0;
    std::vector<std::int64_t> passageWordOffsets_;
};
