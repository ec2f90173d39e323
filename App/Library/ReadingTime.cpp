#include "ReadingTime.h"

#include "Preferences.h"

#include <algorithm>
#include <cmath>

namespace ReadingTime {

double effectivePace(double stored)
{
    const NumberPreference& pace = Preferences::readerWpm;
    if (!std::isfinite(stored))
        return pace.fallback;
    if (stored < pace.lower)
        return pace.lower;
    return std::min(stored, pace.upper);
}

QString duration(std::int64_t words, double pace)
{
    const double seconds = std::ceil(static_cast<double>(words) / pace * 60);
    const auto whole = static_cast<std::int64_t>(seconds);
    if (whole <= 59)
        return QStringLiteral("%1 sec").arg(whole);
    const std::int64_t minutes = whole / 60;
    const std::int64_t rest = whole % 60;
    if (rest == 0)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 min %2 sec").arg(minutes).arg(rest);
}

QString paceText(double pace)
{
    return QStringLiteral("%1 words per minute").arg(static_cast<std::int64_t>(std::trunc(pace)));
}

} // namespace ReadingTime
