/*
 * Serves the agent's shortcut commands over the shortcut store. get reports every action's binding
 * as JSON, while reset and set change the store and then answer by running "shortcuts get" again
 * through the interpreter callback, so a successful change replies with the bindings as stored.
 */
#include "AgentShortcutCommands.h"

#include "AgentCommandInterpreter.h"
#include "ShortcutSettings.h"

#include <nlohmann/json.hpp>

namespace {

// One byte of a-z or 0-9: a key with an accent, composed or not, is refused
// because no Ctrl chord of this desktop can carry it.
bool isKey(const std::string& word)
{
    if (word.size() != 1)
        return false;
    const char c = word.front();
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

AgentShortcutCommands::AgentShortcutCommands(ShortcutSettings& shortcuts, Execute execute)
    : shortcuts_(shortcuts)
    , execute_(std::move(execute))
{
}

AgentResponse AgentShortcutCommands::get() const
{
    nlohmann::json list = nlohmann::json::array();
    for (ShortcutAction action : allShortcutActions) {
        const ShortcutBinding binding = shortcuts_.binding(action);
        // "command" is true in every entry; only shift and option vary.
        list.push_back({
            {"action", rawValue(action).toStdString()},
            {"key", binding.key.toStdString()},
            {"shift", binding.shift},
            {"option", binding.option},
            {"command", true},
        });
    }
    return AgentCommandInterpreter::success(list);
}

AgentResponse AgentShortcutCommands::reset()
{
    shortcuts_.restoreDefaults();
    return execute_({"shortcuts", "get"});
}

AgentResponse AgentShortcutCommands::set(const Words& words)
{
    // The words are "shortcuts", "set", ACTION, KEY and then flags; fewer than four cannot name
    // both action and key.
    if (words.size() < 4)
        return AgentCommand::failure(usage);
    const auto action = shortcutActionFromRawValue(QString::fromStdString(words[2]));
    const std::string& key = words[3];
    if (!action || (key != "none" && !isKey(key)))
        return AgentCommand::failure(usage);

    ShortcutBinding binding;
    // With "none" the key stays as a default-constructed binding holds it; "set ACTION k --shift"
    // binds "k" with shift.
    if (key != "none")
        binding.key = QString::fromLatin1(key.data(), 1);
    // Flags may repeat and come in any order; any other word fails before the store is touched.
    for (auto flag = words.begin() + 4; flag != words.end(); ++flag) {
        if (*flag == "--shift")
            binding.shift = true;
        else if (*flag == "--option")
            binding.option = true;
        else
            return AgentCommand::failure(usage);
    }

    shortcuts_.set(binding, *action);
    // The store may refuse the binding; its error text becomes the reply.
    if (const auto& error = shortcuts_.error())
        return AgentCommand::failure(error->toStdString());
    return execute_({"shortcuts", "get"});
}
