#include "AgentRecords.h"

#include "AgentJson.h"
#include "JsonText.h"
#include "Utf8Validation.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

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

// How far the JSON string text from `at` checks out as the JSON parser checks it
// (well-formed UTF-8, no raw control character, only JSON's escapes, surrogate
// escapes in pairs): to its closing quote, to a byte that is refused, or to the
// end of `text`, where `at` is the first byte of a sequence or escape that is
// not whole yet (at most 11 bytes from the end), so a file can be checked piece
// by piece.
struct StringScan {
    enum class Stop { quote, refused, more } stop;
    std::size_t at;
};

// The bytes that need no look of their own: printable ASCII but the quote and
// the backslash.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\';
    return plain;
}();

StringScan scanString(std::string_view text, std::size_t at)
{
    using Stop = StringScan::Stop;
    while (at < text.size()) {
        // Runs of plain text are the most of a reply.
        while (at < text.size() && plainBytes[static_cast<unsigned char>(text[at])])
            ++at;
        if (at == text.size())
            break;
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"')
            return {Stop::quote, at};
        if (c < 0x20)
            return {Stop::refused, at};
        if (c >= 0x80) {
            const std::size_t length = Utf8Validation::sequenceLength(text, at);
            if (length == 0)
                return {text.size() - at < 4 ? Stop::more : Stop::refused, at};
            at += length;
            continue;
        }
        if (c != '\\') {
            ++at;
            continue;
        }
        if (at + 1 >= text.size())
            return {Stop::more, at};
        const char escaped = text[at + 1];
        if (escaped != 'u') {
            if (std::string_view("\"\\/bfnrt").find(escaped) == notFound)
                return {Stop::refused, at};
            at += 2;
            continue;
        }
        if (text.size() - at < 6)
            return {Stop::more, at};
        const auto unit = JsonText::hexQuad(text, at + 2);
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
            return {Stop::refused, at};
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (text.size() - at < 12)
                return {Stop::more, at};
            const auto low = text.substr(at + 6, 2) == "\\u" ? JsonText::hexQuad(text, at + 8) : std::nullopt;
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return {Stop::refused, at};
            at += 12;
            continue;
        }
        at += 6;
    }
    return {Stop::more, at};
}

// The place of the closing quote of the JSON string whose text starts at `at`,
// or npos when the text is refused or ends first.
std::size_t closingQuote(std::string_view text, std::size_t at)
{
    const StringScan scan = scanString(text, at);
    return scan.stop == StringScan::Stop::quote ? scan.at : notFound;
}

// Writes the checked string text [from, end) of `bytes` unescaped from its
// start, over itself (it only ever shrinks); returns its length.
std::size_t unescapeToFront(char* bytes, std::size_t from, std::size_t end)
{
    const std::string_view text(bytes, end);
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
        // A reply that is itself JSON has an escape every few bytes: short runs are
        // copied here, long ones by the library, whose calls cost more than a few
        // bytes do.
        constexpr std::size_t shortRun = 16;
        const std::size_t near = std::min(end, read + shortRun);
        while (read < near && bytes[read] != '\\')
            bytes[write++] = bytes[read++];
        if (read == near && read < end) {
            const void* found = std::memchr(bytes + read, '\\', end - read);
            const std::size_t slash = found != nullptr ? static_cast<const char*>(found) - bytes : end;
            std::memmove(bytes + write, bytes + read, slash - read);
            write += slash - read;
            read = slash;
        }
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
            text.resize(unescapeToFront(text.data(), from, close));
            return AgentResponse{ok, std::move(text)};
        }
    }
    // Any other form, and every text that is no response, as the parser judges it.
    return decodeResponse(text);
}

namespace {

constexpr std::string_view okForm = R"({"ok":true,"output":")";
constexpr std::string_view failedForm = R"({"ok":false,"output":")";

// Reads on from `offset` into `buffer` (at most `size` bytes); the bytes read, 0
// at the end of the file, -1 when the read fails.
ssize_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

ResponseFileCheck checkResponseFile(int fd, std::size_t limit)
{
    using Form = ResponseFileCheck::Form;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > limit))
        return {Form::unreadable, {}};

    std::array<char, responsePieceSize> buffer;
    std::uint64_t base = 0; // the file offset of buffer[0]
    std::size_t held = 0;
    bool ended = false;
    // Reads once more after what is held; false when the read fails or the file
    // holds more than `limit` bytes.
    const auto readMore = [&] {
        const ssize_t n = readAt(fd, buffer.data() + held, buffer.size() - held, base + held);
        if (n < 0)
            return false;
        ended = n == 0;
        held += static_cast<std::size_t>(n);
        return base + held <= limit;
    };
    // Keeps the bytes from `at` on at the front of the buffer.
    const auto keepFrom = [&](std::size_t at) {
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        base += at;
        held -= at;
    };

    while (held < failedForm.size() && !ended) {
        if (!readMore())
            return {Form::unreadable, {}};
    }
    const std::string_view start(buffer.data(), held);
    const bool ok = start.starts_with(okForm);
    if (!ok && !start.starts_with(failedForm))
        return {Form::other, {}};
    ResponseOutputInFile output{ok, ok ? okForm.size() : failedForm.size(), 0};

    std::size_t at = output.from;
    for (;;) {
        const StringScan scan = scanString(std::string_view(buffer.data(), held), at);
        if (scan.stop == StringScan::Stop::refused)
            return {Form::other, {}};
        if (scan.stop == StringScan::Stop::quote) {
            output.end = base + scan.at;
            at = scan.at + 1;
            break;
        }
        if (ended)
            return {Form::other, {}};
        keepFrom(scan.at);
        at = 0;
        if (!readMore())
            return {Form::unreadable, {}};
    }
    // Then the object's end and nothing but white space to the end of the file.
    bool closed = false;
    for (;;) {
        for (; at < held; ++at) {
            const char c = buffer[at];
            if (!closed && c == '}')
                closed = true;
            else if (!closed || std::string_view(" \t\n\r").find(c) == notFound)
                return {Form::other, {}};
        }
        if (ended)
            return closed ? ResponseFileCheck{Form::application, output} : ResponseFileCheck{Form::other, {}};
        keepFrom(held);
        at = 0;
        if (!readMore())
            return {Form::unreadable, {}};
    }
}

bool passResponseOutput(int fd, const ResponseOutputInFile& output,
                        const std::function<bool(std::string_view piece, bool last)>& sink)
{
    std::array<char, responsePieceSize> buffer;
    std::uint64_t next = output.from; // the file offset after what is held
    std::size_t held = 0;
    for (;;) {
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer.size() - held, output.end - next));
        const ssize_t n = wanted > 0 ? readAt(fd, buffer.data() + held, wanted, next) : 0;
        if (n < 0 || (n == 0 && wanted > 0))
            return false;
        next += static_cast<std::size_t>(n);
        held += static_cast<std::size_t>(n);
        const bool last = next == output.end;
        // Checked again as it is passed on: a file changed since its check must not
        // be unescaped as if it were the same.
        const StringScan scan = scanString(std::string_view(buffer.data(), held), 0);
        if (scan.stop != StringScan::Stop::more || (last && scan.at != held))
            return false;
        if (!sink(std::string_view(buffer.data(), unescapeToFront(buffer.data(), 0, scan.at)), last))
            return false;
        if (last)
            return true;
        std::memmove(buffer.data(), buffer.data() + scan.at, held - scan.at);
        held -= scan.at;
    }
}

namespace AgentCommand {

AgentResponse failure(std::string_view message)
{
    json reply = json::object();
    reply["error"] = std::string(message);
    return AgentResponse{false, AgentJson::reply(reply)};
}

} // namespace AgentCommand
