#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The identity of a script: a 128-bit UUID. Its text form is the canonical
// 36-character one, upper-case hexadecimal in groups of 8-4-4-4-12. Ids order
// by their 16 bytes as unsigned numbers, first byte first, which is the same
// order as their text forms.
class ScriptId {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID (all zero bytes).
    constexpr ScriptId() = default;
    constexpr explicit ScriptId(const Bytes& bytes)
        : bytes_(bytes)
    {
    }

    // Parses the 36-character hyphenated form in any letter case; nothing else.
    static std::optional<ScriptId> fromString(std::string_view text);
    // A fresh random version-4 UUID from the operating system's random source.
    static ScriptId random();

    const Bytes& bytes() const { return bytes_; }
    // Canonical upper-case text form.
    std::string toString() const;
    // Writes the 36 characters of the text form to `out`.
    void writeTo(char* out) const;

    friend constexpr bool operator==(const ScriptId&, const ScriptId&) = default;
    friend constexpr std::strong_ordering operator<=>(const ScriptId&, const ScriptId&) = default;

private:
    Bytes bytes_{};
};

template <>
struct std::hash<ScriptId> {
    std::size_t operator()(const ScriptId& id) const noexcept;
};
