#pragma once

#include "AgentRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ContextSaver;
class Defaults;
class Script;
class ScriptContext;
class Session;

// The agent's script commands over the store's main context, the context the
// library window uses: list, create, show, update, pin, archive, trash,
// restore, delete, duplicate and move scripts, and "reader open". Every word
// list no other command takes ends here, so this is also where unknown
// commands are answered. Each command fetches the whole library afresh; every
// change is saved at once. Main thread only.
class AgentScriptCommands {
public:
    using Words = std::vector<std::string>;

    static inline const std::string unknownOrId = "Unknown command or script ID. Run --help or scripts list.";
    static inline const std::string savePrefix = "Could not save the library: ";

    AgentScriptCommands(ScriptContext& context, Session& session, Defaults& defaults, ContextSaver& saver);

    AgentResponse execute(const Words& words);

    // The reply's description of one script; "text" only when `body` is set.
    nlohmann::json scriptJSON(const Script& script, bool body);
    // The same object without "text", already in the reply encoding (members in
    // key order), for lists of thousands; none when the title cannot be written.
    std::optional<std::string> listedObject(const Script& script);
    // One less than the smallest order of `scripts`, -1 when none has one; none
    // when the smallest is already the least 64-bit number.
    static std::optional<std::int64_t> newOrder(const std::vector<Script*>& scripts);

private:
    AgentResponse list(const std::vector<Script*>& scripts, const Words& words);
    AgentResponse create(const std::vector<Script*>& scripts, const Words& words);
    AgentResponse openReader(Script& script);
    AgentResponse remove(Script& script, const Words& words);
    AgentResponse update(Script& script, const Words& words);
    AgentResponse setFlag(Script& script, const Words& words);
    AgentResponse duplicate(const std::vector<Script*>& scripts, Script& script);
    AgentResponse move(const std::vector<Script*>& scripts, Script& script, const Words& words);

    // The save's failure reply, or none once everything is saved.
    std::optional<AgentResponse> saveFailure();
    // Saves and answers with the script's object.
    AgentResponse saveAndDescribe(Script& script);

    ScriptContext& context_;
    Session& session_;
    Defaults& defaults_;
    ContextSaver& saver_;
};
