#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// Fast, strict JSON text <-> nlohmann::json, for documents as large as the
// cloud manifest (20 MiB), where nlohmann's own lexer and writer are too slow.
//
// parse() accepts exactly RFC 8259 JSON in well-formed UTF-8 and builds the
// same values nlohmann::json::parse() would (integers as number_unsigned or
// number_integer when they fit, other numbers as number_float), with three
// stricter rules: an object that names the same member twice, nesting deeper
// than maxDepth, and a leading byte-order mark (which nlohmann skips) are
// rejected. Errors are nlohmann::json::parse_error (syntax, byte-order mark) or
// nlohmann::json::out_of_range (number overflow, depth).
//
// dump() writes compact JSON without sorting anything beyond the object's own
// order. Floating-point numbers use the shortest digits that read back to the
// same double, and always carry a '.' or an exponent so they read back as
// floating point (-0.0 keeps its sign). Strings must be well-formed UTF-8
// (nlohmann::json::type_error otherwise); non-finite numbers are written as
// null, as nlohmann does.
namespace JsonText {

constexpr std::size_t maxDepth = 512;

nlohmann::json parse(std::string_view text);

std::string dump(const nlohmann::json& value);
void dumpTo(std::string& out, const nlohmann::json& value);

// Appends `text` as a JSON string literal, quotes included; invalid UTF-8 throws
// nlohmann::json::type_error 316. Some peers want every '/' written as "\/".
enum class Slash { plain, escaped };
void appendString(std::string& out, std::string_view text, Slash slash = Slash::plain);
// Appends a double in the form dump() uses; the number must be finite.
void appendDouble(std::string& out, double number);

// The value of the four hexadecimal digits of a \u escape at `at` in `text`, or
// none when there are fewer or one is not a digit.
std::optional<unsigned> hexQuad(std::string_view text, std::size_t at);

} // namespace JsonText
