#include "UpdateCheckDateText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace UpdateCheckDateText {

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

QString format(double date, const QLocale& locale)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(referenceDateOffsetMs + std::llround(date * 1000.0));
    return locale.toString(when, abbreviatedDateFormat(locale)) + QStringLiteral(", ")
           + locale.toString(when.time(), QLocale::ShortFormat);
}

} // namespace UpdateCheckDateText
