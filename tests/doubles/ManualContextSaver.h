#pragma once

#include "ContextSaver.h"

#include <QString>

#include <deque>

// Counts saves and fails the ones it is told to, passing the others to the
// store: the test seam for a save that fails and a later one that succeeds.
class ManualContextSaver : public ContextSaver {
public:
    void save(ScriptContext& context) override;

    // The next `times` saves throw a StoreError with `description`; nothing is written.
    void failNext(const QString& description, int times = 1);
    int saves() const { return saves_; }

private:
    std::deque<QString> failures_;
    int saves_ = 0;
};
