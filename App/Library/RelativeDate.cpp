#include "RelativeDate.h"

#include <algorithm>
#include <cmath>

namespace RelativeDate {

namespace {

constexpr double minute = 60;
constexpr double hour = 60 * minute;
constexpr double day = 24 * hour;

struct Unit {
    const char* one;
    const char* many;
    // The words for exactly one unit back and ahead; null where the unit has none.
    const char* previous;
    const char* next;
};

constexpr Unit seconds{"second", "seconds", nullptr, nullptr};
constexpr Unit minutes{"minute", "minutes", nullptr, nullptr};
constexpr Unit hours{"hour", "hours", nullptr, nullptr};
constexpr Unit days{"day", "days", "yesterday", "tomorrow"};
constexpr Unit weeks{"week", "weeks", "last week", "next week"};
constexpr Unit months{"month", "months", "last month", "next month"};
constexpr Unit years{"year", "years", "last year", "next year"};

QString phrase(const Unit& unit, long long count, bool past)
{
    if (count == 1 && unit.previous != nullptr)
        return QString::fromLatin1(past ? unit.previous : unit.next);
    const QString amount = QString::number(count) + QLatin1Char(' ')
                           + QString::fromLatin1(count == 1 ? unit.one : unit.many);
    return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

} // namespace

QString text(double date, double now)
{
    const double difference = now - date;
    if (!std::isfinite(difference))
        return QString();
    const bool past = difference >= 0;
    const double span = std::fabs(difference);
    if (span < 1)
        return QStringLiteral("now");
    if (span < minute)
        return phrase(seconds, static_cast<long long>(span), past);
    if (span < hour)
        return phrase(minutes, static_cast<long long>(span / minute), past);
    if (span < day)
        return phrase(hours, static_cast<long long>(span / hour), past);
    const auto wholeDays = static_cast<long long>(span / day);
    if (wholeDays < 7)
        return phrase(days, wholeDays, past);
    if (wholeDays < 30)
        return phrase(weeks, wholeDays / 7, past);
    if (wholeDays < 365)
        return phrase(months, std::min(wholeDays / 30, 11LL), past);
    return phrase(years, wholeDays / 365, past);
}

} // namespace RelativeDate
