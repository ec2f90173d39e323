#include "MCPTools.h"

#include "MCPProtocolError.h"

namespace MCPTools {

const MCPArgument& id()
{
    static const MCPArgument argument{"id", "string", true, {}, 4096, "Stable ID returned by a list or create tool."};
    return argument;
}

const MCPArgument& confirm()
{
    static const MCPArgument argument{"confirm", "boolean", true,
                                      {},        4096,      "True only after explicit user confirmation."};
    return argument;
}

void confirmed(const MCPArguments& arguments)
{
    const auto found = arguments.find("confirm");
    if (found == arguments.end() || found->second != true)
        throw MCPProtocolError::invalidParams("Ask the user for explicit confirmation, then pass confirm=true.");
}

MCPToolDefinition simple(std::string name, std::string description, std::vector<std::string> words, bool readOnly,
                         bool destructive, bool external)
{
    MCPToolDefinition tool(std::move(name), std::move(description),
                           [words = std::move(words)](const MCPArguments&) { return words; });
    tool.readOnly = readOnly;
    tool.destructive = destructive;
    tool.external = external;
    return tool;
}

namespace {

MCPArgument requiredString(std::string name, std::string description = {})
{
    return MCPArgument{std::move(name), "string", true, {}, 4096, std::move(description)};
}

std::string stringArgument(const MCPArguments& arguments, const std::string& name)
{
    return arguments.at(name).get<std::string>();
}

} // namespace

std::vector<MCPToolDefinition> common(const std::vector<std::string>& settingKeys)
{
    std::vector<MCPToolDefinition> tools;
    tools.push_back(simple("app_status", "Read app and local-access status. Does not expose credentials.", {"status"},
                           true, false, false));
    tools.push_back(simple("settings_get", "Read preferences and their supported values.", {"settings", "get"}, true,
                           false, false));

    MCPToolDefinition settingsSet("settings_set",
                                  "Change one native preference. Read settings_get first. Disabled access must be "
                                  "re-enabled manually in Settings.",
                                  [](const MCPArguments& arguments) {
                                      return std::vector<std::string>{"settings", "set",
                                                                      stringArgument(arguments, "key"),
                                                                      stringArgument(arguments, "value")};
                                  });
    MCPArgument key = requiredString("key");
    key.choices = settingKeys;
    settingsSet.arguments = {
        key, requiredString("value",
                            "Use the native value returned by settings_get; booleans are the strings true or false.")};
    tools.push_back(std::move(settingsSet));

    tools.push_back(simple("settings_open", "Open native app Settings.", {"app", "settings"}, false, false, false));
    tools.push_back(simple("updates_status", "Read the current update state and offered version.",
                           {"updates", "status"}, true, false, false));
    tools.push_back(simple("updates_check", "Check the app's signed update feed using the normal update flow.",
                           {"updates", "check"}, false, false, true));

    MCPToolDefinition install(
        "updates_install",
        "Install the exact offered signed update and relaunch. Discover the offered version first and obtain user "
        "confirmation.",
        [](const MCPArguments& arguments) {
            confirmed(arguments);
            return std::vector<std::string>{"updates", "install", stringArgument(arguments, "version")};
        });
    install.destructive = true;
    install.external = true;
    install.arguments = {requiredString("version"), confirm()};
    tools.push_back(std::move(install));

    tools.push_back(simple("updates_cancel", "Cancel the update if its current phase permits it.",
                           {"updates", "cancel"}, false, false, false));
    tools.push_back(simple("updates_dismiss", "Dismiss the native update-result dialog.", {"updates", "dismiss"}, false,
                           false, false));

    MCPToolDefinition quit("app_quit", "Save and quit this app after user confirmation.",
                           [](const MCPArguments& arguments) {
                               confirmed(arguments);
                               return std::vector<std::string>{"app", "quit"};
                           });
    quit.destructive = true;
    quit.arguments = {confirm()};
    tools.push_back(std::move(quit));
    return tools;
}

} // namespace MCPTools
