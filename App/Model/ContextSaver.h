#pragma once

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
