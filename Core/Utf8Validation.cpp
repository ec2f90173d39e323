/*
 * Checks that bytes are strict UTF-8. isValid skips eight-byte blocks that have no high bit set,
 * then hands the next position to sequenceLength, which returns the length of one well-formed
 * sequence or 0. isValid stops at the first 0.
 */
#include "Utf8Validation.h"

#include <cstdint>

namespace Utf8Validation {

namespace {

bool isContinuation(unsigned char c)
{
    // Continuation bytes have the form 10xxxxxx.
    return (c & 0xC0) == 0x80;
}

} // namespace

std::size_t sequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // This is at least 1, because `at` is inside `text`. Each multi-byte branch checks it before
    // reading past byte(0), and the || chain stops before an out-of-range read.
    const std::size_t left = text.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // Bytes 0x80–0xC1 are either continuation bytes or leads that could only encode a code point
    // below 0x80, so they never start a sequence.
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0)
        return left >= 2 && isContinuation(byte(1)) ? 2 : 0;
    if (lead < 0xF0) {
        if (left < 3 || !isContinuation(byte(1)) || !isContinuation(byte(2)))
            return 0;
        // For example, E0 9F BF would spell U+07FF in three bytes, which two bytes already cover.
        if (lead == 0xE0 && byte(1) < 0xA0)
            return 0; // overlong
        if (lead == 0xED && byte(1) >= 0xA0)
            return 0; // surrogate
        return 3;
    }
    if (lead < 0xF5) {
        if (left < 4 || !isContinuation(byte(1)) || !isContinuation(byte(2)) || !isContinuation(byte(3)))
            return 0;
        if (lead == 0xF0 && byte(1) < 0x90)
            return 0; // overlong
        if (lead == 0xF4 && byte(1) >= 0x90)
            return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

bool isValid(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        // Eight ASCII bytes at a time: the common case for script text.
        while (at + 8 <= text.size()) {
            std::uint64_t word = 0;
            for (std::size_t i = 0; i < 8; ++i)
                word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[at + i])) << (8 * i);
            // On any high bit, the scan drops to the per-sequence check from the block's first
            // byte. The ASCII bytes before it then pass through sequenceLength one at a time.
            if (word & 0x8080808080808080ULL)
                break;
            at += 8;
        }
        if (at >= text.size())
            break;
        const std::size_t length = sequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace Utf8Validation
