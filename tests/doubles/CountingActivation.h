#pragma once

#include "ApplicationActivation.h"

// The test seam: counts activations and does nothing else.
class CountingActivation final : public ApplicationActivation {
public:
    void activate() override;
    int count() const { return count_; }

private:
    int count_ = 0;
};
