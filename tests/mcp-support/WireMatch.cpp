/*
 * Matches a received wire line against expected text in which each "$UUID" stands for exactly one
 * upper-case version-4 UUID. The text around the placeholders must be equal byte for byte.
 * matchesWireLine prints both lines when they differ.
 */
#include "WireMatch.h"

namespace {

bool isUpperUuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    // Index 14 must hold the version digit 4; lower-case hex has already failed in the loop.
    return text[14] == '4';
}

bool matches(std::string_view actual, std::string_view expected)
{
    static constexpr std::string_view placeholder = "$UUID";
    for (;;) {
        const std::size_t at = expected.find(placeholder);
        if (at == std::string_view::npos)
            return actual == expected;
        // For example, with expected "id=$UUID;", at is 3: "id=" must match, then 36 UUID bytes
        // are dropped from actual and 5 placeholder bytes from expected, which leaves ";" to
        // compare with ";".
        if (actual.substr(0, at) != expected.substr(0, at) || actual.size() < at + 36
            || !isUpperUuid(actual.substr(at, 36)))
            return false;
        actual.remove_prefix(at + 36);
        expected.remove_prefix(at + placeholder.size());
    }
}

} // namespace

testing::AssertionResult matchesWireLine(const std::string& actual, const std::string& expected)
{
    if (matches(actual, expected))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\n  actual:   " << actual << "\n  expected: " << expected;
}
