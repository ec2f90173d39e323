/*
 * Defines the MCP tools offered to agents. Each definition pairs a name, a description and an
 * argument list with a builder lambda that turns arguments into command words such as {"scripts",
 * "show", id}. tools() starts from the MCPTools::common list built with the setting keys, then
 * appends the library tools, the shortcut and reader tools, and the generated tools in that order.
 * Builders read arguments with at() and get_ref, so they assume that required arguments are
 * present and are strings. Optional arguments are checked with has or isTrue first. Some builders
 * throw MCPProtocolError::invalidParams for combinations that the argument list cannot express.
 */
#include "QuilloryMCP.h"

#include "DecimalText.h"
#include "MCPProtocolError.h"
#include "MCPTools.h"

#include <cctype>

namespace QuilloryMCP {

namespace {

using Words = std::vector<std::string>;

// String arguments share a 4096-byte limit unless the caller passes a larger one, as script text
// does with 1,000,000.
MCPArgument stringArgument(std::string name, bool required, std::int64_t maxBytes = 4096)
{
    return MCPArgument{std::move(name), "string", required, {}, maxBytes, {}};
}

MCPArgument booleanArgument(std::string name, bool required)
{
    return MCPArgument{std::move(name), "boolean", required, {}, 4096, {}};
}

const std::string& text(const MCPArguments& arguments, const std::string& name)
{
    // at() fails on a missing name, so builders call this directly only for required arguments, or
    // after has() has confirmed the argument is present.
    return arguments.at(name).get_ref<const std::string&>();
}

bool has(const MCPArguments& arguments, const std::string& name)
{
    return arguments.find(name) != arguments.end();
}

bool isTrue(const MCPArguments& arguments, const std::string& name)
{
    const auto found = arguments.find(name);
    // An absent argument reads as false, so leaving out shift, option or enabled gives no flag, or
    // the word "false".
    return found != arguments.end() && found->second == true;
}

std::string capitalised(std::string word)
{
    // The byte goes through unsigned char because toupper is undefined for negative values. Only
    // the first byte changes: "trash" becomes "Trash".
    if (!word.empty())
        word.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(word.front())));
    return word;
}

MCPToolDefinition tool(std::string name, std::string description, std::vector<MCPArgument> arguments,
                       MCPToolDefinition::CommandBuilder command, bool readOnly = false, bool destructive = false)
{
    MCPToolDefinition definition(std::move(name), std::move(description), std::move(command));
    definition.arguments = std::move(arguments);
    definition.readOnly = readOnly;
    definition.destructive = destructive;
    return definition;
}

void addLibraryTools(std::vector<MCPToolDefinition>& tools)
{
    MCPArgument scope = stringArgument("scope", false);
    scope.choices = {"active", "all", "archived", "deleted"};
    tools.push_back(tool(
        "scripts_list", "List saved scripts. Optionally include archived, recently deleted or all scripts.", {scope},
        [](const MCPArguments& arguments) {
            Words words{"scripts", "list"};
            // "active" is the default scope and adds no word. Any other choice becomes a flag, so
            // scope "archived" gives scripts list --archived.
            if (has(arguments, "scope") && text(arguments, "scope") != "active")
                words.push_back("--" + text(arguments, "scope"));
            return words;
        },
        true));

    tools.push_back(tool(
        "scripts_show",
        "Read a script's full text and metadata. Its text can be returned to the user or exported using the agent's "
        "file tools.",
        {MCPTools::id()},
        [](const MCPArguments& arguments) {
            return Words{"scripts", "show", text(arguments, "id")};
        },
        true));

    // The 1,000,000-byte limit on text is the "1 MB" named in the description.
    tools.push_back(tool(
        "scripts_create", "Create a saved script from a title and UTF-8 text, up to 1 MB.",
        {stringArgument("title", true), stringArgument("text", true, 1'000'000)}, [](const MCPArguments& arguments) {
            return Words{"scripts", "create", text(arguments, "title"), "--text", text(arguments, "text")};
        }));

    tools.push_back(
        tool("scripts_update",
             "Update a saved script's title, text, or both. An already-open reader retains its existing snapshot.",
             {MCPTools::id(), stringArgument("title", false), stringArgument("text", false, 1'000'000)},
             [](const MCPArguments& arguments) {
                 Words words{"scripts", "update", text(arguments, "id")};
                 // The text pair always comes first: the executor looks for it in fourth place.
                 if (has(arguments, "text"))
                     words.insert(words.end(), {"--text", text(arguments, "text")});
                 if (has(arguments, "title"))
                     words.insert(words.end(), {"--title", text(arguments, "title")});
                 // Exactly three words means neither optional pair was added. A call with only an
                 // id is therefore rejected before any command is returned.
                 if (words.size() == 3)
                     throw MCPProtocolError::invalidParams("Provide title or text");
                 return words;
             }));

    tools.push_back(tool("scripts_move", "Move a script before another ID, or omit before_id for the end of the list.",
                         {MCPTools::id(), stringArgument("before_id", false)}, [](const MCPArguments& arguments) {
                             Words words{"scripts", "move", text(arguments, "id")};
                             // With before_id "b" the words end in --before b. Without it they end
                             // in --last, so one of the two positions is always named.
                             if (has(arguments, "before_id"))
                                 words.insert(words.end(), {"--before", text(arguments, "before_id")});
                             else
                                 words.push_back("--last");
                             return words;
                         }));

    tools.push_back(tool(
        "scripts_delete",
        "Permanently delete a script already in Recently Deleted. Cannot be undone. Obtain explicit user confirmation "
        "first.",
        {MCPTools::id(), MCPTools::confirm()},
        [](const MCPArguments& arguments) {
            // The confirmation check runs before the words are built. --confirm is then added
            // after it every time.
            MCPTools::confirmed(arguments);
            return Words{"scripts", "delete", text(arguments, "id"), "--confirm"};
        },
        false, true));

    tools.push_back(
        MCPTools::simple("library_open", "Open the native script library.", {"app", "library"}, false, false, false));
}

void addShortcutAndReaderTools(std::vector<MCPToolDefinition>& tools)
{
    tools.push_back(MCPTools::simple("shortcuts_get", "Read keyboard shortcuts and allowed actions.",
                                     {"shortcuts", "get"}, true, false, false));

    // The two booleans are optional. With both true the words are shortcuts set <action> <key>
    // --shift --option, in that order.
    tools.push_back(tool("shortcuts_set",
                         "Set a Ctrl-based shortcut. App validation rejects reserved or conflicting keys.",
                         {stringArgument("action", true), stringArgument("key", true), booleanArgument("shift", false),
                          booleanArgument("option", false)},
                         [](const MCPArguments& arguments) {
                             Words words{"shortcuts", "set", text(arguments, "action"), text(arguments, "key")};
                             if (isTrue(arguments, "shift"))
                                 words.push_back("--shift");
                             if (isTrue(arguments, "option"))
                                 words.push_back("--option");
                             return words;
                         }));

    tools.push_back(tool(
        "shortcuts_reset", "Restore default keyboard shortcuts after user confirmation.", {MCPTools::confirm()},
        [](const MCPArguments& arguments) {
            MCPTools::confirmed(arguments);
            return Words{"shortcuts", "reset"};
        },
        false, true));

    tools.push_back(tool("reader_open", "Open a saved script in the floating reader.", {MCPTools::id()},
                         [](const MCPArguments& arguments) {
                             return Words{"reader", "open", text(arguments, "id")};
                         }));

    tools.push_back(tool("reader_seek", "Seek the current reader to a fraction from 0 to 1.",
                         {MCPArgument{"fraction", "number", true, {}, 4096, {}}}, [](const MCPArguments& arguments) {
                             // The fraction argument uses the "number" type, so the value is read
                             // as a double rather than a string.
                             const double fraction = arguments.at("fraction").get<double>();
                             // The negated range test also rejects NaN, because every comparison
                             // with NaN is false, and it rejects both infinities.
                             // DecimalText::shortest therefore only receives finite values in [0,
                             // 1]: 0.25 travels as "0.25" and 1 as "1.0".
                             if (!(fraction >= 0.0 && fraction <= 1.0))
                                 throw MCPProtocolError::invalidParams("fraction must be between 0 and 1");
                             return Words{"reader", "seek", DecimalText::shortest(fraction)};
                         }));
}

void addGeneratedTools(std::vector<MCPToolDefinition>& tools)
{
    // Each lambda captures its own copy of verb, so the builder keeps the right word after the
    // loop ends. Only trash is marked destructive, although all three descriptions carry the trash
    // sentence.
    for (const std::string verb : {"trash", "restore", "duplicate"}) {
        tools.push_back(tool(
            "scripts_" + verb, capitalised(verb) + " one script by its stable ID. Trash is recoverable.",
            {MCPTools::id()},
            [verb](const MCPArguments& arguments) {
                return Words{"scripts", verb, text(arguments, "id")};
            },
            false, verb == "trash"));
    }
    for (const std::string verb : {"pin", "archive"}) {
        tools.push_back(tool(
            "scripts_" + verb, "Set a script's " + verb + " state.", {MCPTools::id(), booleanArgument("enabled", true)},
            [verb](const MCPArguments& arguments) {
                // enabled is required. pin with enabled false gives scripts pin <id> false.
                return Words{"scripts", verb, text(arguments, "id"), isTrue(arguments, "enabled") ? "true" : "false"};
            }));
    }
    for (const std::string verb : {"play", "pause", "rewind", "close"}) {
        // These reader tools take no arguments and always send the fixed pair {"reader", verb}.
        tools.push_back(MCPTools::simple("reader_" + verb, capitalised(verb) + " the current reader.", {"reader", verb},
                                         false, false, false));
    }
}

} // namespace

const std::vector<std::string>& settingKeys()
{
    // The list is built once, on the first call, and the same object is returned afterwards. Its
    // order is the order passed to MCPTools::common.
    static const std::vector<std::string> keys{"text-size",
                                               "reading-pace",
                                               "typeface",
                                               "appearance",
                                               "reading-mode",
                                               "library-sort",
                                               "sidebar",
                                               "automatic-update-checks",
                                               "automatic-update-downloads",
                                               "agent-access"};
    return keys;
}

std::vector<MCPToolDefinition> tools()
{
    // The common tools come first, and each later call appends to this list. Tool order therefore
    // follows the order of these calls.
    std::vector<MCPToolDefinition> tools = MCPTools::common(settingKeys());
    addLibraryTools(tools);
    addShortcutAndReaderTools(tools);
    addGeneratedTools(tools);
    return tools;
}

} // namespace QuilloryMCP
