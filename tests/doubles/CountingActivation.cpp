#include "CountingActivation.h"

void CountingActivation::activate()
{
    ++count_;
}
