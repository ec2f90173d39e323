#include "QuilloryMCP.h"

#include "MCPProtocolError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <variant>

using nlohmann::json;

namespace {

json golden()
{
    std::ifstream in(TEST_DATA_DIR "/mcp/tools-list.json");
    return json::parse(in);
}

TEST(QuilloryMCPCatalogue, PublishesTheThirtyOneToolsOfTheGoldenListInOrder)
{
    const std::vector<MCPToolDefinition> tools = QuilloryMCP::tools();
    json published = json::array();
    std::set<std::string> names;
    for (const MCPToolDefinition& tool : tools) {
        published.push_back(tool.tool());
        names.insert(tool.name());
    }
    const json expected = golden().at("tools");
    ASSERT_EQ(published.size(), 31u);
    EXPECT_EQ(names.size(), 31u) << "tool names must be unique";
    ASSERT_EQ(published.size(), expected.size());
    // One tool at a time, so a difference names the tool.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(published[i], expected[i]) << "tool " << i + 1 << ": " << expected[i].at("name");
    EXPECT_EQ(tools.front().name(), "app_status");
    EXPECT_EQ(tools.back().name(), "reader_close");
}

// A call as the server makes it: validation, then the tool's command builder.
using Outcome = std::variant<std::vector<std::string>, std::string>;

Outcome call(const std::string& name, const std::string& arguments)
{
    const std::vector<MCPToolDefinition> tools = QuilloryMCP::tools();
    const auto tool = std::find_if(tools.begin(), tools.end(), [&](const auto& t) { return t.name() == name; });
    if (tool == tools.end())
        return std::string("no such tool");
    const json given = json::parse(arguments);
    try {
        tool->validate(given.get_ref<const json::object_t&>());
        return tool->command(given.get_ref<const json::object_t&>());
    } catch (const MCPProtocolError& error) {
        return std::to_string(error.code()) + " " + error.detail().value_or("");
    }
}

using Words = std::vector<std::string>;

struct BuilderCase {
    const char* tool;
    const char* arguments;
    Outcome expected;
};

void PrintTo(const BuilderCase& row, std::ostream* out)
{
    *out << row.tool << " " << row.arguments;
}

class QuilloryMCPBuilders : public testing::TestWithParam<BuilderCase> {};

TEST_P(QuilloryMCPBuilders, TurnACallIntoTheQlyWordsOrItsRefusal)
{
    EXPECT_EQ(call(GetParam().tool, GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, QuilloryMCPBuilders,
    testing::Values(
        BuilderCase{"app_status", "{}", Words{"status"}},
        BuilderCase{"app_status", R"({"id":"x"})", "-32602 Unknown argument"},
        BuilderCase{"settings_set", R"({"key":"reading-pace","value":"  whatever\u0001 "})",
                    Words{"settings", "set", "reading-pace", "  whatever\x01 "}},
        BuilderCase{"settings_set", R"({"key":"Reading-pace","value":"150"})", "-32602 Invalid key"},
        BuilderCase{"settings_set", R"({"key":"reading-pace"})", "-32602 Missing value"},
        BuilderCase{"settings_open", "{}", Words{"app", "settings"}},
        BuilderCase{"updates_check", "{}", Words{"updates", "check"}},
        BuilderCase{"updates_install", R"({"version":"2.1","confirm":true})", Words{"updates", "install", "2.1"}},
        BuilderCase{"updates_install", R"({"version":"2.1","confirm":false})",
                    "-32602 Ask the user for explicit confirmation, then pass confirm=true."},
        BuilderCase{"updates_install", R"({"version":"2.1"})", "-32602 Missing confirm"},
        BuilderCase{"app_quit", R"({"confirm":true})", Words{"app", "quit"}},
        BuilderCase{"app_quit", R"({"confirm":false})",
                    "-32602 Ask the user for explicit confirmation, then pass confirm=true."},
        BuilderCase{"app_quit", R"({"confirm":"true"})", "-32602 confirm must be boolean"},
        BuilderCase{"app_quit", R"({"confirm":null})", "-32602 confirm must be boolean"},
        BuilderCase{"scripts_list", "{}", Words{"scripts", "list"}},
        BuilderCase{"scripts_list", R"({"scope":"active"})", Words{"scripts", "list"}},
        BuilderCase{"scripts_list", R"({"scope":"deleted"})", Words{"scripts", "list", "--deleted"}},
        BuilderCase{"scripts_list", R"({"scope":"all"})", Words{"scripts", "list", "--all"}},
        BuilderCase{"scripts_list", R"({"scope":"Active"})", "-32602 Invalid scope"},
        BuilderCase{"scripts_show", R"({"id":""})", Words{"scripts", "show", ""}},
        BuilderCase{"scripts_show", R"({"id":null})", "-32602 Invalid id"},
        BuilderCase{"scripts_create", R"({"title":"A/B","text":"Line one\nLine two"})",
                    Words{"scripts", "create", "A/B", "--text", "Line one\nLine two"}},
        BuilderCase{"scripts_create", R"({"text":"x"})", "-32602 Missing title"},
        BuilderCase{"scripts_update", R"({"id":"I","title":"T"})", Words{"scripts", "update", "I", "--title", "T"}},
        BuilderCase{"scripts_update", R"({"title":"T","text":"X","id":"I"})",
                    Words{"scripts", "update", "I", "--text", "X", "--title", "T"}},
        BuilderCase{"scripts_update", R"({"id":"I"})", "-32602 Provide title or text"},
        BuilderCase{"scripts_update", R"({"title":"T"})", "-32602 Missing id"},
        BuilderCase{"scripts_move", R"({"id":"I"})", Words{"scripts", "move", "I", "--last"}},
        BuilderCase{"scripts_move", R"({"id":"I","before_id":""})", Words{"scripts", "move", "I", "--before", ""}},
        BuilderCase{"scripts_delete", R"({"id":"I","confirm":true})", Words{"scripts", "delete", "I", "--confirm"}},
        BuilderCase{"scripts_delete", R"({"id":"I","confirm":false})",
                    "-32602 Ask the user for explicit confirmation, then pass confirm=true."},
        BuilderCase{"library_open", "{}", Words{"app", "library"}},
        BuilderCase{"shortcuts_get", "{}", Words{"shortcuts", "get"}},
        BuilderCase{"shortcuts_set", R"({"action":"playback","key":"p","shift":false,"option":true})",
                    Words{"shortcuts", "set", "playback", "p", "--option"}},
        BuilderCase{"shortcuts_set", R"({"action":"playback","key":"p","shift":true,"option":true})",
                    Words{"shortcuts", "set", "playback", "p", "--shift", "--option"}},
        BuilderCase{"shortcuts_set", R"({"action":"playback","key":"p","shift":1})", "-32602 shift must be boolean"},
        BuilderCase{"shortcuts_reset", R"({"confirm":true})", Words{"shortcuts", "reset"}},
        BuilderCase{"reader_open", R"({"id":"I"})", Words{"reader", "open", "I"}},
        BuilderCase{"reader_seek", R"({"fraction":1})", Words{"reader", "seek", "1.0"}},
        BuilderCase{"reader_seek", R"({"fraction":0})", Words{"reader", "seek", "0.0"}},
        BuilderCase{"reader_seek", R"({"fraction":-0.0})", Words{"reader", "seek", "-0.0"}},
        BuilderCase{"reader_seek", R"({"fraction":0.00001})", Words{"reader", "seek", "1e-05"}},
        BuilderCase{"reader_seek", R"({"fraction":0.25})", Words{"reader", "seek", "0.25"}},
        BuilderCase{"reader_seek", R"({"fraction":1.5})", "-32602 fraction must be between 0 and 1"},
        BuilderCase{"reader_seek", R"({"fraction":-1})", "-32602 fraction must be between 0 and 1"},
        BuilderCase{"reader_seek", R"({"fraction":"0.5"})", "-32602 fraction must be finite"},
        BuilderCase{"scripts_trash", R"({"id":"I"})", Words{"scripts", "trash", "I"}},
        BuilderCase{"scripts_restore", R"({"id":"I"})", Words{"scripts", "restore", "I"}},
        BuilderCase{"scripts_duplicate", R"({"id":"I"})", Words{"scripts", "duplicate", "I"}},
        BuilderCase{"scripts_pin", R"({"id":"I","enabled":false})", Words{"scripts", "pin", "I", "false"}},
        BuilderCase{"scripts_archive", R"({"id":"I","enabled":true})", Words{"scripts", "archive", "I", "true"}},
        BuilderCase{"scripts_archive", R"({"id":"I"})", "-32602 Missing enabled"},
        BuilderCase{"reader_play", "{}", Words{"reader", "play"}},
        BuilderCase{"reader_pause", "{}", Words{"reader", "pause"}},
        BuilderCase{"reader_rewind", "{}", Words{"reader", "rewind"}},
        BuilderCase{"reader_close", "{}", Words{"reader", "close"}}));

TEST(QuilloryMCPCatalogue, LimitsScriptTextsToOneMillionBytesAndEverythingElseTo4096)
{
    const std::string million(1'000'000, 'a');
    const std::string tooLong(1'000'001, 'a');
    EXPECT_EQ(call("scripts_create", json{{"title", "T"}, {"text", million}}.dump()),
              (Outcome{Words{"scripts", "create", "T", "--text", million}}));
    EXPECT_EQ(call("scripts_create", json{{"title", "T"}, {"text", tooLong}}.dump()), Outcome{"-32602 Invalid text"});
    EXPECT_EQ(call("scripts_update", json{{"id", "I"}, {"text", tooLong}}.dump()), Outcome{"-32602 Invalid text"});
    EXPECT_EQ(call("scripts_create", json{{"title", std::string(4097, 'a')}, {"text", ""}}.dump()),
              Outcome{"-32602 Invalid title"});
}

} // namespace
