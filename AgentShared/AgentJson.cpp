/*
 * Writes nlohmann JSON values as compact text by walking each value recursively, and parses text
 * with a nesting cap. append switches on each value's type and hands leaves to appendString,
 * appendInteger or appendDouble. Anything that cannot be written throws Unwritable from whatever
 * depth it is found at. writeValue catches that once at the top and returns none, so a
 * half-written text never escapes; reply turns that none into "{}".
 */
#include "AgentJson.h"

#include "JsonText.h"

#include <charconv>
#include <cmath>

namespace AgentJson {

namespace {

// Below this bound every whole double is exact and fits a long long, so 34.0 is written "34"; a
// whole value such as 1e20 goes to to_chars instead.
constexpr double integralLimit = 9007199254740992.0; // 2^53
constexpr int maxParseDepth = 64;

// Thrown only inside this file and caught only in writeValue.
struct Unwritable {};

void appendString(std::string& out, const std::string& text)
{
    try {
        JsonText::appendString(out, text, JsonText::Slash::escaped);
    } catch (const nlohmann::json::type_error&) {
        throw Unwritable{};
    }
}

template <typename Number>
void appendInteger(std::string& out, Number number)
{
    // Room for any 64-bit integer's digits and sign.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

void appendDouble(std::string& out, double number)
{
    if (!std::isfinite(number))
        throw Unwritable{};
    if (number == std::trunc(number) && std::fabs(number) < integralLimit) {
        // Negative zero passes the whole-number test, but the cast would drop its sign.
        if (number == 0 && std::signbit(number))
            out += "-0";
        else
            appendInteger(out, static_cast<long long>(number));
        return;
    }
    // to_chars without a format gives the shortest text that reads back as the same double.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

template <typename Json>
void append(std::string& out, const Json& value)
{
    using nlohmann::detail::value_t;
    switch (value.type()) {
    case value_t::null:
        out += "null";
        return;
    case value_t::boolean:
        out += value.template get<bool>() ? "true" : "false";
        return;
    case value_t::number_integer:
        appendInteger(out, value.template get<std::int64_t>());
        return;
    case value_t::number_unsigned:
        appendInteger(out, value.template get<std::uint64_t>());
        return;
    case value_t::number_float:
        appendDouble(out, value.template get<double>());
        return;
    case value_t::string:
        appendString(out, value.template get_ref<const std::string&>());
        return;
    case value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ',';
            first = false;
            append(out, item);
        }
        out += ']';
        return;
    }
    case value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            append(out, item);
        }
        out += '}';
        return;
    }
    // Binary data and discarded values have no JSON text.
    case value_t::binary:
    case value_t::discarded:
        break;
    }
    throw Unwritable{};
}

template <typename Json>
std::optional<std::string> writeValue(const Json& value)
{
    std::string out;
    try {
        append(out, value);
    } catch (const Unwritable&) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<std::string> write(const nlohmann::json& value)
{
    return writeValue(value);
}

std::optional<std::string> write(const nlohmann::ordered_json& value)
{
    return writeValue(value);
}

std::string reply(const nlohmann::json& value)
{
    if (auto text = write(value))
        return std::move(*text);
    return "{}";
}

nlohmann::json parse(std::string_view text)
{
    const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json&) {
        // The callback only watches depth and returns true, so every parsed value is kept. An
        // array or object opening at maxParseDepth or deeper throws; that escapes parse as a
        // json::exception.
        if ((event == nlohmann::json::parse_event_t::object_start
             || event == nlohmann::json::parse_event_t::array_start)
            && depth >= maxParseDepth)
            throw nlohmann::json::out_of_range::create(406, "JSON nested too deeply", nullptr);
        return true;
    };
    // Strict: no comments, no byte-order-mark leniency beyond nlohmann's own.
    return nlohmann::json::parse(text.begin(), text.end(), limitDepth, true, false);
}

} // namespace AgentJson
