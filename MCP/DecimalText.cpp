/*
 * Turns a finite double into text laid out like Python's repr. std::to_chars in scientific form
 * gives the shortest round-trip digits and an exponent. shortest strips the sign and the point,
 * then rebuilds the text as plain decimal when the point falls within range, and otherwise as
 * d.ddde±XX.
 */
#include "DecimalText.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace DecimalText {

std::string shortest(double number)
{
    // Scientific form gives the shortest round-trip digits with one before the point.
    std::array<char, 64> buffer;
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                            std::chars_format::scientific);
    std::string_view scientific(buffer.data(),
                                error == std::errc() ? static_cast<std::size_t>(end - buffer.data()) : 0);

    std::string text;
    // -0.0 prints as "-0e+00", so its sign is kept and the text becomes "-0.0".
    if (!scientific.empty() && scientific.front() == '-') {
        text.push_back('-');
        scientific.remove_prefix(1);
    }
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e)) {
        if (c != '.')
            digits.push_back(c);
    }
    // atoi reads the sign and leading zeros of the exponent, so "-04" gives -4.
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    // Position of the decimal point counted from the left of the digits.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());

    // Example: 0.0001 is "1e-04", so point is -3 and the result is "0.0001". 1e-05 has point -4
    // and 1e16 has point 17, so both fall through to exponent form.
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            text += "0.";
            text.append(static_cast<std::size_t>(-point), '0');
            text += digits;
        } else if (point >= count) {
            text += digits;
            text.append(static_cast<std::size_t>(point - count), '0');
            text += ".0";
        } else {
            text += digits.substr(0, static_cast<std::size_t>(point));
            text += '.';
            text += digits.substr(static_cast<std::size_t>(point));
        }
        return text;
    }
    text += digits.front();
    if (count > 1) {
        text += '.';
        text += digits.substr(1);
    }
    const int shown = point - 1;
    text += shown < 0 ? "e-" : "e+";
    const std::string magnitude = std::to_string(shown < 0 ? -shown : shown);
    // Pads the exponent to two digits, so that -5 appears as "e-05".
    if (magnitude.size() < 2)
        text += '0';
    text += magnitude;
    return text;
}

} // namespace DecimalText
