#pragma once

#include <cstddef>
#include <string_view>

// The titles agents may give a script: not blank once Unicode White_Space
// (line breaks and no-break spaces included) is trimmed from both ends, and at
// most 200 characters (grapheme clusters) as given. The title is stored as given,
// untrimmed.
namespace AgentScriptTitle {

inline constexpr std::size_t maxCharacters = 200;

// `utf8` is a request word; a byte that is no UTF-8 counts as one visible character.
bool acceptable(std::string_view utf8);

// Grapheme clusters of `utf8`, counting no further than `limit` + 1, so that a
// huge title is judged without being walked to its end.
std::size_t characters(std::string_view utf8, std::size_t limit);

} // namespace AgentScriptTitle
