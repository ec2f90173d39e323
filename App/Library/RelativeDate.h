#pragma once

#include <QString>

// A date told relative to the present in English, as the library tells the time
// since an edit or a deletion: "now", "12 seconds ago", "5 minutes ago",
// "yesterday", "last week", "3 months ago", "in 2 hours". The largest unit that
// fits whole is named; one day, week, month or year back or ahead has its own
// word. Dates are seconds since 2001-01-01 UTC; the present is given, so that a
// redraw and a test both say which moment they mean.
namespace RelativeDate {

QString text(double date, double now);

} // namespace RelativeDate
