#include "ScriptId.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/random.h>

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

// Positions of the hyphens in the text form.
constexpr bool isHyphenPosition(std::size_t i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::optional<ScriptId> ScriptId::fromString(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return ScriptId(bytes);
}

ScriptId ScriptId::random()
{
    // The kernel's random source directly: these ids also serve as secrets (the
    // agent channel's token), so no user-space generator stands in between.
    Bytes bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return ScriptId(bytes);
}

void ScriptId::writeTo(char* out) const
{
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (isHyphenPosition(i)) {
            out[i++] = '-';
            continue;
        }
        out[i] = upperHex[bytes_[byte] >> 4];
        out[i + 1] = upperHex[bytes_[byte] & 0x0F];
        ++byte;
        i += 2;
    }
}

std::string ScriptId::toString() const
{
    std::string text(36, '\0');
    writeTo(text.data());
    return text;
}

std::size_t std::hash<ScriptId>::operator()(const ScriptId& id) const noexcept
{
    // Random UUIDs are already well mixed; fold the two halves.
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, id.bytes().data(), 8);
    std::memcpy(&low, id.bytes().data() + 8, 8);
    return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ULL));
}
