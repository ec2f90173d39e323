#pragma once

#include "AgentRecords.h"

#include <functional>
#include <string>
#include <vector>

class ShortcutSettings;

// The agent's shortcut commands: "shortcuts get" lists the bindings of the four
// shortcut actions, "shortcuts reset" restores the defaults and "shortcuts set"
// changes one binding through the shortcut store, which refuses what the
// Shortcuts pane refuses. Main thread only.
class AgentShortcutCommands {
public:
    using Words = std::vector<std::string>;
    // Runs the interpreter again, for the replies that repeat another command.
    using Execute = std::function<AgentResponse(const Words&)>;

    static inline const std::string usage =
        "Use a known action, a lowercase letter/digit or none, and optional --shift/--option.";

    AgentShortcutCommands(ShortcutSettings& shortcuts, Execute execute);

    AgentResponse get() const;
    AgentResponse reset();
    // "shortcuts" "set" ACTION KEY followed by any number of "--shift" and "--option".
    AgentResponse set(const Words& words);

private:
    ShortcutSettings& shortcuts_;
    Execute execute_;
};
