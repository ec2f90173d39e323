#pragma once

#include <QObject>

#include <cstdint>
#include <unordered_map>

class Script;
class ScriptContext;

// The word counts of one context's scripts for agent replies: each text is
// counted once and forgotten as soon as its script is written again (any field,
// a rollback included), so that listing a large library does not count every
// text anew. Main thread only.
class ScriptWordCounts : public QObject {
    Q_OBJECT

public:
    explicit ScriptWordCounts(ScriptContext& context, QObject* parent = nullptr);
    ~ScriptWordCounts() override;

    // Script::words() of `script`.
    std::int64_t words(const Script& script);

private:
    ScriptContext& context_;
    std::unordered_map<const Script*, std::int64_t> counts_;
};
