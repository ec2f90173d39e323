#include "ScriptWordCounts.h"

#include "Script.h"
#include "ScriptContext.h"

ScriptWordCounts::ScriptWordCounts(ScriptContext& context, QObject* parent)
    : QObject(parent)
    , context_(context)
{
    connect(&context, &ScriptContext::scriptEdited, this, [this](Script* script) { counts_.erase(script); });
}

ScriptWordCounts::~ScriptWordCounts() = default;

std::int64_t ScriptWordCounts::words(const Script& script)
{
    // A script outside the context is never told of, so it is never kept.
    if (!context_.contains(&script))
        return script.words();
    const auto [entry, added] = counts_.try_emplace(&script, 0);
    if (added)
        entry->second = script.words();
    return entry->second;
}
