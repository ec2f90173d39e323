#pragma once

#include "AgentReaderCommands.h"
#include "AgentRecords.h"
#include "AgentScriptCommands.h"
#include "AgentShortcutCommands.h"
#include "ContextSaver.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <string>
#include <vector>

class AppUpdater;
class Defaults;
class QuilloryAgentControl;
class ScriptContext;
class Session;
class ShortcutSettings;

// The agent command table: checks a request's words, finds the command they name,
// carries it out on the application's own objects and answers with exactly one
// reply. Never throws; keeps no state of its own. Main thread only.
class AgentCommandInterpreter {
public:
    using Words = std::vector<std::string>;

    static constexpr std::size_t maxWords = 16;
    static constexpr std::size_t maxWordBytes = 1'000'000;

    // `saver` saves the script commands' changes (a test seam; the store itself by default).
    AgentCommandInterpreter(Session& session, ScriptContext& context, ShortcutSettings& shortcuts, AppUpdater& updates,
                            Defaults& defaults, QuilloryAgentControl& control,
                            ContextSaver& saver = ContextSaver::direct());
    // The command families call back into this object.
    AgentCommandInterpreter(const AgentCommandInterpreter&) = delete;
    AgentCommandInterpreter& operator=(const AgentCommandInterpreter&) = delete;

    AgentResponse execute(const Words& words);

    // A success reply: the value in the reply encoding ("{}" when it cannot be written).
    static AgentResponse success(const nlohmann::json& value);

private:
    AgentResponse status() const;
    AgentResponse settingsGet() const;
    AgentResponse settingsSet(const std::string& key, const std::string& value);
    AgentResponse quit();
    AgentResponse openWindow(const QString& window, const char* opened);

    Session& session_;
    ScriptContext& context_;
    ShortcutSettings& shortcuts_;
    AppUpdater& updates_;
    Defaults& defaults_;
    QuilloryAgentControl& control_;
    AgentShortcutCommands shortcutCommands_;
    AgentReaderCommands readerCommands_;
    // The script family, which also answers every word no other entry takes.
    AgentScriptCommands scriptCommands_;
};
