#pragma once

#include <cstddef>
#include <string_view>

// Strict UTF-8 well-formedness (Unicode table 3-7): no overlong forms, no
// surrogates, nothing above U+10FFFF.
namespace Utf8Validation {

// Length of the well-formed sequence that starts at `text[at]` (1 to 4), or 0
// when the bytes there do not start one. `at` must be inside `text`.
std::size_t sequenceLength(std::string_view text, std::size_t at);

bool isValid(std::string_view text);

} // namespace Utf8Validation
