/*
 * Checks agent script titles: a title made only of Unicode white space is refused, and its length
 * in grapheme clusters is counted with ICU only when the byte count alone cannot settle the limit.
 */
#include "AgentScriptTitle.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace AgentScriptTitle {
namespace {

// True also for an empty view; a malformed sequence yields a negative code point and counts as
// visible.
bool blank(std::string_view utf8)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int64_t>(utf8.size());
    std::int64_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

struct BreakCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

} // namespace

std::size_t characters(std::string_view utf8, std::size_t limit)
{
    // One status runs through all three ICU calls, so a failure at any of them lands in the byte
    // fallback below.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextCloser> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status));
    std::unique_ptr<UBreakIterator, BreakCloser> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_SUCCESS(status))
        ubrk_setUText(breaks.get(), text.get(), &status);
    if (U_FAILURE(status)) {
        // Without ICU's data nothing finer than bytes can be told; refuse long titles.
        return utf8.size();
    }
    std::size_t count = 0;
    ubrk_first(breaks.get());
    while (ubrk_next(breaks.get()) != UBRK_DONE) {
        if (++count > limit)
            break;
    }
    return count;
}

bool acceptable(std::string_view utf8)
{
    if (blank(utf8))
        return false;
    // Each cluster takes at least one byte, so 200 bytes or fewer pass at once; 100 three-byte
    // characters (300 bytes) go on to characters(), which counts 100 and accepts.
    if (utf8.size() <= maxCharacters)
        return true;
    return characters(utf8, maxCharacters) <= maxCharacters;
}

} // namespace AgentScriptTitle
