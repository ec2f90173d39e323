#pragma once

#include <QLocale>
#include <QString>

// The "Last checked" value: the date with its month abbreviated and the time in
// the short style, both as `locale` writes them ("Jan 5, 2024, 3:04 PM").
namespace UpdateCheckDateText {
// `date` in seconds since 2001-01-01 UTC, shown in local time.
QString format(double date, const QLocale& locale = QLocale());
} // namespace UpdateCheckDateText
