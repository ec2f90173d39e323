#pragma once

#include <string>

// The text a reader_seek fraction travels as: the shortest decimal digits that read
// back as the same double, laid out the way Python's repr() lays them out ("1.0",
// "0.5", "0.0001", "1e-05", "-0.0", "1e+16"). The number must be finite.
namespace DecimalText {

std::string shortest(double number);

} // namespace DecimalText
