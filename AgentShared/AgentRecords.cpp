#include "AgentRecords.h"

#include "AgentJson.h"
#include "JsonText.h"
#include "Utf8Validation.h"

#include <cstring>
#include <limits>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The object behind `text`, or none when it does not parse or is not an object.
std::optional<json> object(std::string_view text)
{
    try {
        json value = AgentJson::parse(text);
        if (!value.is_object())
            return std::nullopt;
        return value;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

const json* member(const json& object, const char* name)
{
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const json& object, const char* name)
{
    const json* value = member(object, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// A JSON integer that fits `Integer`. A number written with a fraction or an
// exponent is not an integer here, even when its value is whole.
template <typename Integer>
std::optional<Integer> integerMember(const json& object, const char* name)
{
    const json* value = member(object, name);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
            return std::nullopt;
        return static_cast<Integer>(number);
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number < std::numeric_limits<Integer>::min() || number > std::numeric_limits<Integer>::max())
            return std::nullopt;
        return static_cast<Integer>(number);
    }
    return std::nullopt;
}

constexpr std::size_t notFound = std::string_view::npos;

// The place of the closing quote of the JSON string whose text starts at `at`,
// checked as the JSON parser checks it (well-formed UTF-8, no raw control
// character, only JSON's escapes, surrogate escapes in pairs); npos otherwise.
std::size_t closingQuote(std::string_view text, std::size_t at)
{
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"')
            return at;
        if (c < 0x20)
            return notFound;
        if (c >= 0x80) {
            const std::size_t length = Utf8Validation::sequenceLength(text, at);
            if (length == 0)
                return notFound;
            at += length;
            continue;
        }
        if (c != '\\') {
            ++at;
            continue;
        }
        if (at + 1 >= text.size())
            return notFound;
        const char escaped = text[at + 1];
        if (escaped != 'u') {
            if (std::string_view("\"\\/bfnrt").find(escaped) == notFound)
                return notFound;
            at += 2;
            continue;
        }
        const auto unit = JsonText::hexQuad(text, at + 2);
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
            return notFound;
        at += 6;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            const auto low = text.substr(at, 2) == "\\u" ? JsonText::hexQuad(text, at + 2) : std::nullopt;
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return notFound;
            at += 6;
        }
    }
    return notFound;
}

// Writes the checked string text [from, end) of `text` unescaped from its
// start, over itself (it only ever shrinks); returns its length.
std::size_t unescapeToFront(std::string& text, std::size_t from, std::size_t end)
{
    char* bytes = text.data();
    std::size_t write = 0;
    std::size_t read = from;
    auto put = [&](char32_t cp) {
        if (cp < 0x80) {
            bytes[write++] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            bytes[write++] = static_cast<char>(0xC0 | (cp >> 6));
            bytes[write++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            bytes[write++] = static_cast<char>(0xE0 | (cp >> 12));
            bytes[write++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[write++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            bytes[write++] = static_cast<char>(0xF0 | (cp >> 18));
            bytes[write++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            bytes[write++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[write++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    while (read < end) {
        const void* found = std::memchr(bytes + read, '\\', end - read);
        const std::size_t slash = found != nullptr ? static_cast<const char*>(found) - bytes : end;
        std::memmove(bytes + write, bytes + read, slash - read);
        write += slash - read;
        read = slash;
        if (read == end)
            break;
        const char escaped = bytes[read + 1];
        read += 2;
        switch (escaped) {
        case 'b':
            put('\b');
            break;
        case 'f':
            put('\f');
            break;
        case 'n':
            put('\n');
            break;
        case 'r':
            put('\r');
            break;
        case 't':
            put('\t');
            break;
        case 'u': {
            char32_t cp = *JsonText::hexQuad(text, read);
            read += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*JsonText::hexQuad(text, read + 2) - 0xDC00);
                read += 6;
            }
            put(cp);
            break;
        }
        default:
            put(static_cast<unsigned char>(escaped));
        }
    }
    return write;
}

} // namespace

std::optional<std::string> encode(const AgentConnection& record)
{
    ordered_json value = ordered_json::object();
    value["version"] = record.version;
    value["processID"] = record.processID;
    value["appPath"] = record.appPath;
    value["token"] = record.token;
    return AgentJson::write(value);
}

std::optional<std::string> encode(const AgentRequest& record)
{
    ordered_json value = ordered_json::object();
    value["token"] = record.token;
    value["arguments"] = record.arguments;
    return AgentJson::write(value);
}

std::optional<std::string> encode(const AgentResponse& record)
{
    // The bytes AgentJson writes for {"ok":…,"output":…}, written straight from the
    // output: a reply of megabytes is neither copied into a JSON value first nor
    // moved as the text grows (fresh memory is what such a reply costs).
    std::string text;
    text.reserve(record.output.size() + record.output.size() / 4 + 32);
    text += record.ok ? R"({"ok":true,"output":)" : R"({"ok":false,"output":)";
    try {
        JsonText::appendString(text, record.output, JsonText::Slash::escaped);
    } catch (const json::type_error&) {
        return std::nullopt;
    }
    text += '}';
    return text;
}

std::optional<AgentConnection> decodeConnection(std::string_view text)
{
    const auto value = object(text);
    if (!value)
        return std::nullopt;
    const auto version = integerMember<std::int64_t>(*value, "version");
    const auto processID = integerMember<std::int32_t>(*value, "processID");
    auto appPath = stringMember(*value, "appPath");
    auto token = stringMember(*value, "token");
    if (!version || !processID || !appPath || !token)
        return std::nullopt;
    return AgentConnection{*version, *processID, std::move(*appPath), std::move(*token)};
}

std::optional<AgentRequest> decodeRequest(std::string_view text)
{
    const auto value = object(text);
    if (!value)
        return std::nullopt;
    auto token = stringMember(*value, "token");
    const json* arguments = member(*value, "arguments");
    if (!token || !arguments || !arguments->is_array())
        return std::nullopt;
    AgentRequest request{std::move(*token), {}};
    request.arguments.reserve(arguments->size());
    for (const json& word : *arguments) {
        if (!word.is_string())
            return std::nullopt;
        request.arguments.push_back(word.get<std::string>());
    }
    return request;
}

std::optional<AgentResponse> decodeResponse(std::string_view text)
{
    const auto value = object(text);
    if (!value)
        return std::nullopt;
    const json* ok = member(*value, "ok");
    auto output = stringMember(*value, "output");
    if (!ok || !ok->is_boolean() || !output)
        return std::nullopt;
    return AgentResponse{ok->get<bool>(), std::move(*output)};
}

std::optional<AgentResponse> decodeResponseInPlace(std::string text)
{
    // The form the application writes: exactly these two members, compact.
    static constexpr std::string_view yes = R"({"ok":true,"output":")";
    static constexpr std::string_view no = R"({"ok":false,"output":")";
    const std::string_view view(text);
    const bool ok = view.starts_with(yes);
    if (ok || view.starts_with(no)) {
        const std::size_t from = ok ? yes.size() : no.size();
        const std::size_t close = closingQuote(view, from);
        const bool closed = close != notFound && close + 1 < view.size() && view[close + 1] == '}'
                            && view.find_first_not_of(" \t\n\r", close + 2) == notFound;
        if (closed) {
            text.resize(unescapeToFront(text, from, close));
            return AgentResponse{ok, std::move(text)};
        }
    }
    // Any other form, and every text that is no response, as the parser judges it.
    return decodeResponse(text);
}

namespace AgentCommand {

AgentResponse failure(std::string_view message)
{
    json reply = json::object();
    reply["error"] = std::string(message);
    return AgentResponse{false, AgentJson::reply(reply)};
}

} // namespace AgentCommand
