/*
 * Reads a number word with std::from_chars, which ignores the locale; only text consumed to its
 * last character is accepted.
 */
#include "AgentNumber.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace AgentNumber {

std::optional<double> parse(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    double number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number, std::chars_format::general);
    // Out-of-range text read whole, such as "1e999", becomes infinity for the caller's finiteness
    // check.
    if (error == std::errc::result_out_of_range && stop == end)
        return std::numeric_limits<double>::infinity();
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

} // namespace AgentNumber
