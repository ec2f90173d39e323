#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

// The one word-count rule of the application: a word is a non-empty run of
// characters (extended grapheme clusters) whose first scalar is not Unicode
// White_Space. Text is UTF-8; an invalid byte sequence counts as an ordinary
// non-space character.
namespace WordCount {

// Number of words in `utf8`.
std::int64_t count(std::string_view utf8);

// The words of `utf8` in order, as views into `utf8`.
std::vector<std::string_view> split(std::string_view utf8);

// Receives each word as the byte range [begin, end) of the visited text.
struct WordSink {
    void* context = nullptr;
    void (*word)(void* context, std::size_t begin, std::size_t end) = nullptr;
};

// Calls `sink` once for every word of `utf8`, in order, without allocating.
void visitWords(std::string_view utf8, WordSink sink);

// Calls `onWord(begin, end)` with the byte range of every word of `utf8`, in order.
template <class OnWord>
void forEachWord(std::string_view utf8, OnWord&& onWord)
{
    using Callable = std::remove_reference_t<OnWord>;
    visitWords(utf8, WordSink{const_cast<void*>(static_cast<const void*>(&onWord)),
                              [](void* context, std::size_t begin, std::size_t end) {
                                  (*static_cast<Callable*>(context))(begin, end);
                              }});
}

} // namespace WordCount
