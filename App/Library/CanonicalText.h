#pragma once

#include <QString>
#include <QStringView>

// Whether two texts are canonically equivalent: the same text to a reader, such
// as a precomposed "é" and an "e" followed by a combining acute accent. The
// editor writes a change of the title or the text only when the new text is not
// equivalent to the stored one.
namespace CanonicalText {

bool equivalent(QStringView a, QStringView b);

// The same for two texts that are equal outside one edited stretch: `before`'s
// [start, beforeEnd) became `after`'s [start, afterEnd). Only the stretch and its
// neighbours up to the nearest ASCII character are compared, since combining
// marks never reach across one, so a keystroke in a long text costs little.
bool equivalentEdit(QStringView before, QStringView after, qsizetype start, qsizetype beforeEnd, qsizetype afterEnd);

} // namespace CanonicalText
