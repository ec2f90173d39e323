#include "FakePasteboard.h"

bool FakePasteboard::setText(const QString& given)
{
    ++attempts;
    if (refuses)
        return false;
    text = given;
    return true;
}
