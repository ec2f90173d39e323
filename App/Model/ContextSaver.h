#pragma once

#include <QString>

#include <deque>

class ScriptContext;

// Saves the store's main context for the library. Failures arrive as
// objectstore::StoreError, whose text the library shows word for word.
class ContextSaver {
public:
    virtual ~ContextSaver();
    virtual void save(ScriptContext& context) = 0;

    // Saves straight to the store.
    static ContextSaver& direct();
};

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
