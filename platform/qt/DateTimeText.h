#pragma once

#include <QLocale>
#include <QString>

// A date with its month abbreviated and the time in the short style, both as
// `locale` writes them ("Jan 5, 2024, 3:04 PM", "5. Jan. 2024, 15:04"). The
// one way the windows show a moment: a script's dates, the last update check,
// the last sync.
namespace DateTimeText {
// `date` in seconds since 2001-01-01 UTC, shown in local time.
QString abbreviated(double date, const QLocale& locale = QLocale());
} // namespace DateTimeText
