#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The XML property list format of the application folder's Contents/Info.plist and
// of the entitlements file beside it: a tree of dictionaries, arrays, strings,
// integers, reals and Booleans. Read-only; shared by the application and the helper
// programs, so no Qt.
namespace PropertyList {

struct Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

struct Value {
    std::variant<std::string, std::int64_t, double, bool, Array, Dictionary> data;

    const std::string* string() const { return std::get_if<std::string>(&data); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&data); }
    const double* real() const { return std::get_if<double>(&data); }
    const bool* boolean() const { return std::get_if<bool>(&data); }
    const Array* array() const { return std::get_if<Array>(&data); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&data); }

    bool operator==(const Value&) const = default;
};

// Why a property list could not be read, as a short sentence naming the file.
struct ReadError {
    std::string message;
};

// Parses a whole property list document. The root may be any value; elements of
// other kinds (<data>, <date>), a dictionary key without a value or an integer out
// of range make the document invalid rather than being skipped.
std::variant<Value, ReadError> parse(std::string_view document, std::string_view name = "property list");

// Reads the file (at most 1 MiB) and parses it.
std::variant<Value, ReadError> read(const std::filesystem::path& file);

// The string under `key` in a root dictionary; none when the root is not a
// dictionary or the value is absent or not a string.
std::optional<std::string> string(const Value& root, std::string_view key);

} // namespace PropertyList
