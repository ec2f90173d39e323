#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The one JSON writer of the agent files and replies. Compact, UTF-8 written
// raw, every solidus escaped as "\/", integral doubles of magnitude below 2^53
// written as integers ("34", not "34.0"), no trailing line feed.
//
// Objects are written in the order the value holds them: nlohmann::json keeps its
// members sorted by key (the reply encoding), nlohmann::ordered_json keeps the
// order they were added in (the record encoding).
namespace AgentJson {

// None when the value cannot be written: a string that is not valid UTF-8, a
// number that is not finite, or binary data.
std::optional<std::string> write(const nlohmann::json& value);
std::optional<std::string> write(const nlohmann::ordered_json& value);

// The reply encoding with its fallback: the text of `value`, or "{}" when it
// cannot be written.
std::string reply(const nlohmann::json& value);

// Parses a record or reply text. Nesting deeper than a few levels more than any
// record needs is refused while parsing, so a hostile file cannot make the parser
// build a deep tree. Throws nlohmann::json::exception on any failure.
nlohmann::json parse(std::string_view text);

} // namespace AgentJson
