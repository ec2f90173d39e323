#include "Preferences.h"

#include <cmath>

bool NumberPreference::isPick(double value) const
{
    return std::isfinite(value) && value >= lower && value <= upper && std::fmod(value - lower, step) == 0;
}
