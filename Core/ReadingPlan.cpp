#include "ReadingPlan.h"

#include "WordCount.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>

namespace {

// Whether the whitespace between two words holds a line end: U+000A…U+000D, U+0085,
// U+2028 or U+2029. A carriage-return line-feed pair is one line end, and since
// blank lines add nothing, only the presence of a line end matters here. The bytes
// between two words are whole whitespace characters, so matching encoded bytes is
// exact.
bool endsLine(const unsigned char* bytes, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        const unsigned char c = bytes[i];
        if (c >= 0x0A && c <= 0x0D)
            return true;
        if (c == 0xC2 && i + 1 < to && bytes[i + 1] == 0x85)
            return true;
        if (c == 0xE2 && i + 2 < to && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9))
            return true;
    }
    return false;
}

std::int32_t clusterBreak(UChar32 scalar)
{
    return scalar < 0 ? U_GCB_OTHER : u_getIntPropertyValue(scalar, UCHAR_GRAPHEME_CLUSTER_BREAK);
}

// A space placed between two words would join a neighbouring character when the
// earlier word ends in a prepended mark or the later one starts with a combining
// mark (both were kept apart in the script by a tab). A tab cannot join anything,
// so it keeps such words apart and the passage counts as many words as it holds.
bool spaceWouldJoin(const unsigned char* bytes, std::size_t previousBegin, std::size_t previousEnd,
                    std::size_t nextBegin, std::size_t nextEnd)
{
    if (bytes[nextBegin] >= 0x80) {
        const std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(nextEnd - nextBegin, 4));
        std::int32_t offset = 0;
        UChar32 first;
        U8_NEXT(bytes + nextBegin, offset, length, first);
        const std::int32_t kind = clusterBreak(first);
        if (kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK)
            return true;
    }
    if (bytes[previousEnd - 1] >= 0x80) {
        // The last scalar starts after at most three trailing bytes; it counts only
        // when it decodes to exactly the word's end.
        std::size_t start = previousEnd - 1;
        while (start > previousBegin && previousEnd - start < 4 && U8_IS_TRAIL(bytes[start]))
            --start;
        const auto length = static_cast<std::int32_t>(previousEnd - start);
        std::int32_t offset = 0;
        UChar32 last;
        U8_NEXT(bytes + start, offset, length, last);
        if (offset == length && clusterBreak(last) == U_GCB_PREPEND)
            return true;
    }
    return false;
}

} // namespace

ReadingPlan::ReadingPlan(std::string_view text, std::int64_t maximumWords)
    : sourceText_(text)
{
    const std::int64_t limit = std::max<std::int64_t>(maximumWords, 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());

    // Word ranges of the passage being gathered; reused from passage to passage.
    std::vector<std::pair<std::size_t, std::size_t>> chunk;
    const auto finishPassage = [&] {
        if (chunk.empty())
            return;
        // Words already one space apart in the script are copied as one run.
        const auto singleSpaceApart = [&](std::size_t i) {
            return chunk[i].first == chunk[i - 1].second + 1 && bytes[chunk[i - 1].second] == ' ';
        };
        std::size_t size = chunk.size() - 1;
        for (const auto& [begin, end] : chunk)
            size += end - begin;
        std::string passageText;
        passageText.reserve(size);
        std::size_t runBegin = chunk[0].first;
        for (std::size_t i = 1; i < chunk.size(); ++i) {
            if (singleSpaceApart(i))
                continue;
            passageText.append(text.data() + runBegin, chunk[i - 1].second - runBegin);
            const auto [previousBegin, previousEnd] = chunk[i - 1];
            passageText += spaceWouldJoin(bytes, previousBegin, previousEnd, chunk[i].first, chunk[i].second) ? '\t' : ' ';
            runBegin = chunk[i].first;
        }
        passageText.append(text.data() + runBegin, chunk.back().second - runBegin);
        const auto words = static_cast<std::int64_t>(chunk.size());
        passageWordOffsets_.push_back(wordCount_);
        passages_.push_back(Passage{static_cast<std::int64_t>(passages_.size()), std::move(passageText), words});
        wordCount_ += words;
        chunk.clear();
    };

    std::size_t previousEnd = 0;
    WordCount::forEachWord(text, [&](std::size_t begin, std::size_t end) {
        if (!chunk.empty()
            && (static_cast<std::int64_t>(chunk.size()) >= limit || endsLine(bytes, previousEnd, begin)))
            finishPassage();
        chunk.emplace_back(begin, end);
        previousEnd = end;
    });
    finishPassage();
}
