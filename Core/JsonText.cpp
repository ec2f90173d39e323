#include "JsonText.h"

#include "Utf8Validation.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace JsonText {

namespace {

using nlohmann::json;

class Parser {
public:
    explicit Parser(std::string_view text)
        : text_(text)
    {
    }

    json document()
    {
        skipSpace();
        json value = parseValue(0);
        skipSpace();
        if (at_ != text_.size())
            fail("end of input expected");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& message) const
    {
        throw json::parse_error::create(101, at_ + 1, "syntax error: " + message, nullptr);
    }

    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }

    void skipSpace()
    {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return;
            ++at_;
        }
    }

    void expect(char c)
    {
        if (atEnd() || peek() != c)
            fail(std::string("'") + c + "' expected");
        ++at_;
    }

    void expectWord(std::string_view word)
    {
        if (text_.substr(at_, word.size()) != word)
            fail("invalid literal");
        at_ += word.size();
    }

    json parseValue(std::size_t depth)
    {
        if (atEnd())
            fail("value expected");
        switch (peek()) {
        case '{':
            return parseObject(depth + 1);
        case '[':
            return parseArray(depth + 1);
        case '"':
            return json(parseString());
        case 't':
            expectWord("true");
            return json(true);
        case 'f':
            expectWord("false");
            return json(false);
        case 'n':
            expectWord("null");
            return json(nullptr);
        default:
            return parseNumber();
        }
    }

    void checkDepth(std::size_t depth) const
    {
        if (depth > maxDepth)
            throw json::out_of_range::create(407, "JSON nesting is too deep", nullptr);
    }

    json parseObject(std::size_t depth)
    {
        checkDepth(depth);
        ++at_; // '{'
        json object = json::object();
        auto& members = object.get_ref<json::object_t&>();
        skipSpace();
        if (!atEnd() && peek() == '}') {
            ++at_;
            return object;
        }
        while (true) {
            skipSpace();
            if (atEnd() || peek() != '"')
                fail("member name expected");
            std::string name = parseString();
            skipSpace();
            expect(':');
            skipSpace();
            // The member is put in place first, so a large value is built once.
            const auto [slot, inserted] = members.emplace(std::move(name), json());
            if (!inserted)
                fail("duplicate member name");
            slot->second = parseValue(depth);
            skipSpace();
            if (atEnd())
                fail("',' or '}' expected");
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect('}');
            return object;
        }
    }

    json parseArray(std::size_t depth)
    {
        checkDepth(depth);
        ++at_; // '['
        json array = json::array();
        auto& elements = array.get_ref<json::array_t&>();
        skipSpace();
        if (!atEnd() && peek() == ']') {
            ++at_;
            return array;
        }
        while (true) {
            skipSpace();
            elements.push_back(parseValue(depth));
            skipSpace();
            if (atEnd())
                fail("',' or ']' expected");
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect(']');
            return array;
        }
    }

    unsigned hex4()
    {
        if (text_.size() - at_ < 4)
            fail("four hexadecimal digits expected");
        if (const auto value = hexQuad(text_, at_)) {
            at_ += 4;
            return *value;
        }
        // The error stands just past the first character that is no digit.
        while (std::isxdigit(static_cast<unsigned char>(text_[at_])))
            ++at_;
        ++at_;
        fail("hexadecimal digit expected");
    }

    static void appendCodePoint(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // A byte that ends a plain run inside a string literal.
    static bool isSpecial(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

    std::string parseString()
    {
        ++at_; // opening quote
        std::string out;
        const char* const data = text_.data();
        const std::size_t size = text_.size();
        while (true) {
            // Copy the longest run of plain ASCII in one go.
            std::size_t run = at_;
            while (run + 8 <= size) {
                std::uint64_t word;
                std::memcpy(&word, data + run, 8);
                // Any byte >= 0x80, < 0x20, '"' or '\\' stops the fast scan.
                const std::uint64_t high = word & 0x8080808080808080ULL;
                const std::uint64_t control = (word - 0x2020202020202020ULL) & ~word & 0x8080808080808080ULL;
                const std::uint64_t quote = word ^ 0x2222222222222222ULL;
                const std::uint64_t hasQuote = (quote - 0x0101010101010101ULL) & ~quote & 0x8080808080808080ULL;
                const std::uint64_t slash = word ^ 0x5C5C5C5C5C5C5C5CULL;
                const std::uint64_t hasSlash = (slash - 0x0101010101010101ULL) & ~slash & 0x8080808080808080ULL;
                if (high | control | hasQuote | hasSlash)
                    break;
                run += 8;
            }
            while (run < size && !isSpecial(static_cast<unsigned char>(data[run])))
                ++run;
            out.append(data + at_, run - at_);
            at_ = run;
            if (at_ >= size)
                fail("unterminated string");
            const auto c = static_cast<unsigned char>(data[at_]);
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c < 0x20)
                fail("control character in string");
            if (c >= 0x80) {
                const std::size_t length = Utf8Validation::sequenceLength(text_, at_);
                if (length == 0)
                    fail("invalid UTF-8 in string");
                out.append(data + at_, length);
                at_ += length;
                continue;
            }
            // Backslash escape.
            ++at_;
            if (at_ >= size)
                fail("unterminated escape");
            const char e = data[at_++];
            switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    fail("lone low surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (text_.substr(at_, 2) != "\\u")
                        fail("high surrogate without its low surrogate");
                    at_ += 2;
                    const unsigned low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("high surrogate without its low surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendCodePoint(out, cp);
                break;
            }
            default:
                fail("invalid escape");
            }
        }
    }

    json parseNumber()
    {
        const std::size_t start = at_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++at_;
        }
        const auto digit = [&] { return !atEnd() && peek() >= '0' && peek() <= '9'; };
        if (!digit())
            fail("value expected");
        if (peek() == '0') {
            ++at_;
        } else {
            while (digit())
                ++at_;
        }
        bool integral = true;
        if (!atEnd() && peek() == '.') {
            integral = false;
            ++at_;
            if (!digit())
                fail("digit expected after '.'");
            while (digit())
                ++at_;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++at_;
            if (!atEnd() && (peek() == '+' || peek() == '-'))
                ++at_;
            if (!digit())
                fail("digit expected in exponent");
            while (digit())
                ++at_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        if (integral) {
            if (negative) {
                std::int64_t value = 0;
                const auto [end, error] = std::from_chars(first, last, value);
                if (error == std::errc() && end == last)
                    return json(static_cast<json::number_integer_t>(value));
            } else {
                std::uint64_t value = 0;
                const auto [end, error] = std::from_chars(first, last, value);
                if (error == std::errc() && end == last)
                    return json(static_cast<json::number_unsigned_t>(value));
            }
        }
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc::result_out_of_range) {
            if (!underflows(std::string_view(first, static_cast<std::size_t>(last - first))))
                throw json::out_of_range::create(406, "number overflow parsing '" + std::string(first, last) + "'",
                                                 nullptr);
            value = negative ? -0.0 : 0.0;
        } else if (error != std::errc() || end != last) {
            fail("invalid number");
        }
        return json(value);
    }

    // Whether an out-of-range number literal is too small rather than too large.
    static bool underflows(std::string_view literal)
    {
        std::size_t i = literal[0] == '-' ? 1 : 0;
        long long magnitude = 0; // decimal exponent of the first significant digit, plus one
        bool seenSignificant = false;
        long long leadingZeros = 0;
        bool afterPoint = false;
        for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
            const char c = literal[i];
            if (c == '.') {
                afterPoint = true;
                continue;
            }
            if (!seenSignificant && c == '0') {
                if (afterPoint)
                    ++leadingZeros;
                continue;
            }
            if (!seenSignificant) {
                seenSignificant = true;
                if (afterPoint)
                    magnitude = -leadingZeros;
            }
            if (seenSignificant && !afterPoint)
                ++magnitude;
        }
        if (!seenSignificant)
            return true;
        long long exponent = 0;
        if (i < literal.size()) {
            ++i;
            bool negativeExponent = false;
            if (literal[i] == '+' || literal[i] == '-')
                negativeExponent = literal[i++] == '-';
            for (; i < literal.size(); ++i) {
                if (exponent < 1'000'000'000)
                    exponent = exponent * 10 + (literal[i] - '0');
            }
            if (negativeExponent)
                exponent = -exponent;
        }
        return magnitude + exponent <= 0;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

void dumpValue(std::string& out, const json& value)
{
    switch (value.type()) {
    case json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [name, member] : value.get_ref<const json::object_t&>()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendString(out, name);
            out.push_back(':');
            dumpValue(out, member);
        }
        out.push_back('}');
        return;
    }
    case json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value.get_ref<const json::array_t&>()) {
            if (!first)
                out.push_back(',');
            first = false;
            dumpValue(out, element);
        }
        out.push_back(']');
        return;
    }
    case json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        return;
    case json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
        char buffer[24];
        const auto result = value.is_number_unsigned()
                                ? std::to_chars(buffer, buffer + sizeof buffer, value.get<json::number_unsigned_t>())
                                : std::to_chars(buffer, buffer + sizeof buffer, value.get<json::number_integer_t>());
        out.append(buffer, result.ptr);
        return;
    }
    case json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            out += "null";
        else
            appendDouble(out, number);
        return;
    }
    case json::value_t::binary:
        throw json::type_error::create(317, "binary values have no JSON text", nullptr);
    case json::value_t::null:
    case json::value_t::discarded:
        out += "null";
        return;
    }
}

} // namespace

nlohmann::json parse(std::string_view text)
{
    return Parser(text).document();
}

std::string dump(const nlohmann::json& value)
{
    std::string out;
    dumpTo(out, value);
    return out;
}

void dumpTo(std::string& out, const nlohmann::json& value)
{
    dumpValue(out, value);
}

void appendDouble(std::string& out, double number)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    const std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += digits;
    // Keep it a floating-point literal, so -0.0 keeps its sign and a reader
    // never mistakes a date for an integer.
    if (digits.find_first_of(".eE") == std::string_view::npos)
        out += ".0";
}

void appendString(std::string& out, std::string_view text, Slash slash)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t at = 0;
    std::size_t runStart = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80 && (c != '/' || slash == Slash::plain)) {
            ++at;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = Utf8Validation::sequenceLength(text, at);
            if (length == 0)
                throw nlohmann::json::type_error::create(316, "invalid UTF-8 byte at index " + std::to_string(at),
                                                         nullptr);
            at += length;
            continue;
        }
        out.append(text.data() + runStart, at - runStart);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
        ++at;
        runStart = at;
    }
    out.append(text.data() + runStart, at - runStart);
    out.push_back('"');
}

std::optional<unsigned> hexQuad(std::string_view text, std::size_t at)
{
    if (at > text.size() || text.size() - at < 4)
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

} // namespace JsonText
