#include "CanonicalText.h"

namespace CanonicalText {

namespace {

bool ascii(QChar c)
{
    return c.unicode() < 0x80;
}

} // namespace

bool equivalent(QStringView a, QStringView b)
{
    if (a == b)
        return true;
    return a.toString().normalized(QString::NormalizationForm_C)
           == b.toString().normalized(QString::NormalizationForm_C);
}

bool equivalentEdit(QStringView before, QStringView after, qsizetype start, qsizetype beforeEnd, qsizetype afterEnd)
{
    // Out to a character both texts share that is ASCII (a starter that nothing
    // composes with or reorders across), or to the ends.
    qsizetype left = start;
    while (left > 0 && !ascii(before.at(left - 1)))
        --left;
    if (left > 0)
        --left;
    qsizetype right = beforeEnd;
    while (right < before.size() && !ascii(before.at(right)))
        ++right;
    const qsizetype afterRight = right - beforeEnd + afterEnd;
    return equivalent(before.mid(left, right - left), after.mid(left, afterRight - left));
}

} // namespace CanonicalText
