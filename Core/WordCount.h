#pragma once

#include <cstdint>
#include <string_view>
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

} // namespace WordCount
