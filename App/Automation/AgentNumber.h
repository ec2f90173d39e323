#pragma once

#include <optional>
#include <string>

// How agent commands read a number word: the whole text as a double, decimal
// and exponent forms only, whatever the process's numeric locale. A value out
// of the double's range reads as infinite, so callers refuse it with their
// finiteness check.
namespace AgentNumber {

std::optional<double> parse(const std::string& text);

} // namespace AgentNumber
