/*
 * Default ContextSaver: a single static instance, shared by every caller, that saves the context
 * straight away.
 */
#include "ContextSaver.h"

#include "ScriptContext.h"

namespace {

class DirectContextSaver : public ContextSaver {
public:
    void save(ScriptContext& context) override { context.save(); }
};

} // namespace

ContextSaver::~ContextSaver() = default;

ContextSaver& ContextSaver::direct()
{
    static DirectContextSaver saver;
    return saver;
}
