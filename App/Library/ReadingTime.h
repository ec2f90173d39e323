#pragma once

#include <QString>

#include <cstdint>

// The editor's reading-time estimate: the pace it assumes and the time a text of
// so many words takes at it.
namespace ReadingTime {

// The pace the estimate uses for the stored "reader.wpm": 140 for a value that is
// not finite, else the value kept within 60…240.
double effectivePace(double stored);

// "42 sec", "4 min", "4 min 10 sec": the whole seconds that `words` take at
// `pace`, rounded up. Worked out in double, the division first (581 words at 140
// take 250 seconds). Minutes grow without bound; there is no hours unit.
QString duration(std::int64_t words, double pace);

// The footer's "140 words per minute": the pace cut to a whole number.
QString paceText(double pace);

} // namespace ReadingTime
