#include "DateTimeText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace DateTimeText {

namespace {

constexpr qint64 referenceDateOffsetMs = 978307200000;

// The locale's long date without the weekday and with the month abbreviated:
// "dddd, MMMM d, yyyy" becomes "MMM d, yyyy", "dddd d. MMMM yyyy" becomes
// "d. MMM yyyy".
QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("dddd[,\\s]*|[,\\s]*dddd"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

} // namespace

QString abbreviated(double date, const QLocale& locale)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(referenceDateOffsetMs + std::llround(date * 1000.0));
    const QString format = abbreviatedDateFormat(locale);
    // Dates written without spaces ("yyyy年M月d日") set the time off with a
    // space alone, as those locales' own date-and-time forms do.
    static const QRegularExpression space(QStringLiteral("\\s"));
    const QString separator = format.contains(space) ? QStringLiteral(", ") : QStringLiteral(" ");
    return locale.toString(when, format) + separator + locale.toString(when.time(), QLocale::ShortFormat);
}

} // namespace DateTimeText
