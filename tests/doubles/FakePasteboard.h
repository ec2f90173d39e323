#pragma once

#include "Pasteboard.h"

#include <QString>

// A clipboard in memory: the test seam. Counts every attempt and can refuse.
class FakePasteboard : public Pasteboard {
public:
    bool setText(const QString& given) override;

    QString text;
    int attempts = 0;
    bool refuses = false;
};
