#include "SpringMotion.h"

#include <cmath>
#include <numbers>

namespace SpringMotion {

namespace {
constexpr double settledFraction = 0.001;
}

double remaining(double response, double seconds)
{
    if (!(response > 0) || !(seconds > 0))
        return seconds > 0 ? 0.0 : 1.0;
    const double omega = 2 * std::numbers::pi / response;
    const double x = omega * seconds;
    return (1 + x) * std::exp(-x);
}

bool settled(double response, double seconds)
{
    return remaining(response, seconds) < settledFraction;
}

} // namespace SpringMotion
