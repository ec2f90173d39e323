#include "MCPToolDefinition.h"
#include "MCPProtocolError.h"
#include "MCPTools.h"

#include <gtest/gtest.h>

#include <limits>

using nlohmann::json;

namespace {

// A tool with one argument of every kind validation knows, in this order.
MCPToolDefinition sampleTool()
{
    MCPToolDefinition tool("sample", "A sample.", [](const MCPArguments&) { return std::vector<std::string>{"x"}; });
    MCPArgument scope{"scope", "string", false, {"active", "all"}, 4096, ""};
    MCPArgument flag{"flag", "boolean", false, {}, 4096, ""};
    MCPArgument fraction{"fraction", "number", false, {}, 4096, ""};
    tool.arguments = {MCPTools::id(), scope, flag, fraction};
    return tool;
}

struct ValidationCase {
    const char* name;
    json arguments;
    // Empty: the arguments pass.
    std::string detail;
};

void PrintTo(const ValidationCase& row, std::ostream* out)
{
    *out << row.name;
}

class MCPValidation : public testing::TestWithParam<ValidationCase> {};

TEST_P(MCPValidation, RefusesTheFirstViolationWithItsDetail)
{
    const MCPToolDefinition tool = sampleTool();
    const auto& arguments = GetParam().arguments.get_ref<const json::object_t&>();
    if (GetParam().detail.empty()) {
        EXPECT_NO_THROW(tool.validate(arguments));
        return;
    }
    try {
        tool.validate(arguments);
        ADD_FAILURE() << "passed validation";
    } catch (const MCPProtocolError& error) {
        EXPECT_EQ(error.kind(), MCPProtocolError::Kind::invalidParams);
        EXPECT_EQ(error.detail(), GetParam().detail);
    }
}

std::string repeated(const std::string& piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, MCPValidation,
    testing::Values(ValidationCase{"NothingGiven", json::object(), "Missing id"},
                    ValidationCase{"OnlyTheRequired", {{"id", "x"}}, ""},
                    ValidationCase{"EmptyString", {{"id", ""}}, ""},
                    ValidationCase{"UnknownMember", {{"id", "x"}, {"extra", 1}}, "Unknown argument"},
                    ValidationCase{"UnknownMemberBeforeMissing", {{"extra", 1}}, "Unknown argument"},
                    ValidationCase{"FirstFailingArgumentInListOrder", {{"id", 5}, {"flag", "yes"}}, "Invalid id"},
                    ValidationCase{"NullString", {{"id", nullptr}}, "Invalid id"},
                    ValidationCase{"ExactlyMaxBytes", {{"id", std::string(4096, 'a')}}, ""},
                    ValidationCase{"OneByteOver", {{"id", std::string(4097, 'a')}}, "Invalid id"},
                    ValidationCase{"TwoByteCharactersAtTheLimit", {{"id", repeated("\xC3\xA9", 2048)}}, ""},
                    ValidationCase{"TwoByteCharactersOverTheLimit", {{"id", repeated("\xC3\xA9", 2049)}}, "Invalid id"},
                    ValidationCase{"NulCharacter", {{"id", std::string("a\0b", 3)}}, "Invalid id"},
                    ValidationCase{"ChoiceWithOtherCase", {{"id", "x"}, {"scope", "Active"}}, "Invalid scope"},
                    ValidationCase{"Choice", {{"id", "x"}, {"scope", "all"}}, ""},
                    ValidationCase{"NullBoolean", {{"id", "x"}, {"flag", nullptr}}, "flag must be boolean"},
                    ValidationCase{"StringBoolean", {{"id", "x"}, {"flag", "true"}}, "flag must be boolean"},
                    ValidationCase{"FalseBoolean", {{"id", "x"}, {"flag", false}}, ""},
                    ValidationCase{"Fraction", {{"id", "x"}, {"fraction", 0.5}}, ""},
                    ValidationCase{"IntegerNumber", {{"id", "x"}, {"fraction", 1}}, ""},
                    ValidationCase{"NegativeNumber", {{"id", "x"}, {"fraction", -3}}, ""},
                    ValidationCase{"HugeUnsignedNumber",
                                   {{"id", "x"}, {"fraction", std::numeric_limits<std::uint64_t>::max()}},
                                   ""},
                    ValidationCase{"StringNumber", {{"id", "x"}, {"fraction", "0.5"}}, "fraction must be finite"},
                    ValidationCase{"BooleanNumber", {{"id", "x"}, {"fraction", true}}, "fraction must be finite"},
                    ValidationCase{"NotANumber",
                                   {{"id", "x"}, {"fraction", std::numeric_limits<double>::quiet_NaN()}},
                                   "fraction must be finite"},
                    ValidationCase{"Infinity",
                                   {{"id", "x"}, {"fraction", std::numeric_limits<double>::infinity()}},
                                   "fraction must be finite"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(MCPValidation, AnUnknownSchemaTypeIsAnInternalErrorWhenTheArgumentIsGiven)
{
    MCPToolDefinition tool("odd", "", [](const MCPArguments&) { return std::vector<std::string>{}; });
    tool.arguments = {MCPArgument{"count", "integer", false, {}, 4096, ""}};
    EXPECT_NO_THROW(tool.validate({}));
    try {
        tool.validate(json{{"count", 3}}.get_ref<const json::object_t&>());
        ADD_FAILURE() << "passed validation";
    } catch (const MCPProtocolError& error) {
        EXPECT_EQ(error.kind(), MCPProtocolError::Kind::internalError);
        EXPECT_EQ(error.detail(), "Unsupported schema");
    }
}

TEST(MCPToolPublishing, WritesTheSchemaWithEveryMemberEvenWhenEmpty)
{
    const MCPToolDefinition bare = MCPTools::simple("bare", "Bare.", {"bare"}, false, true, false);
    EXPECT_EQ(bare.tool().dump(),
              R"({"annotations":{"destructiveHint":true,"openWorldHint":false,"readOnlyHint":false},)"
              R"("description":"Bare.","inputSchema":{"additionalProperties":false,"properties":{},"required":[],)"
              R"("type":"object"},"name":"bare"})");

    EXPECT_EQ(sampleTool().tool().at("inputSchema").dump(),
              R"({"additionalProperties":false,"properties":{)"
              R"("flag":{"description":"","type":"boolean"},)"
              R"("fraction":{"description":"","type":"number"},)"
              R"("id":{"description":"Stable ID returned by a list or create tool.","maxLength":4096,"type":"string"},)"
              R"("scope":{"description":"","enum":["active","all"],"maxLength":4096,"type":"string"}},)"
              R"("required":["id"],"type":"object"})");
}

TEST(MCPTools, ConfirmationPassesOnlyForTrue)
{
    EXPECT_NO_THROW(MCPTools::confirmed(json{{"confirm", true}}.get_ref<const json::object_t&>()));
    for (const json& refused :
         {json{{"confirm", false}}, json{{"confirm", "true"}}, json{{"confirm", 1}}, json::object()}) {
        try {
            MCPTools::confirmed(refused.get_ref<const json::object_t&>());
            ADD_FAILURE() << refused << " passed";
        } catch (const MCPProtocolError& error) {
            EXPECT_EQ(error.code(), -32602);
            EXPECT_EQ(error.detail(), "Ask the user for explicit confirmation, then pass confirm=true.");
        }
    }
}

TEST(MCPTools, CommonToolsOfferTheGivenSettingKeysAndRefuseUnconfirmedChanges)
{
    const auto tools = MCPTools::common({"one", "two"});
    std::vector<std::string> names;
    for (const auto& tool : tools)
        names.push_back(tool.name());
    EXPECT_EQ(names, (std::vector<std::string>{"app_status", "settings_get", "settings_set", "settings_open",
                                               "updates_status", "updates_check", "updates_install", "updates_cancel",
                                               "updates_dismiss", "app_quit"}));
    EXPECT_EQ(tools[2].tool()["inputSchema"]["properties"]["key"]["enum"], json({"one", "two"}));
    EXPECT_THROW(tools[2].validate(json{{"key", "three"}, {"value", "x"}}.get_ref<const json::object_t&>()),
                 MCPProtocolError);
    EXPECT_THROW(tools[9].command(json{{"confirm", false}}.get_ref<const json::object_t&>()), MCPProtocolError);
}

TEST(MCPProtocolError, CarriesTheWireCodeAndMessage)
{
    const MCPProtocolError unknown = MCPProtocolError::invalidParams("Unknown tool");
    EXPECT_EQ(unknown.code(), -32602);
    EXPECT_EQ(unknown.message(), "Invalid params: Unknown tool");
    const MCPProtocolError parse(MCPProtocolError::Kind::parseError);
    EXPECT_EQ(parse.code(), -32700);
    EXPECT_EQ(parse.message(), "Parse error: Invalid JSON");
    EXPECT_EQ(MCPProtocolError(MCPProtocolError::Kind::methodNotFound).message(), "Method not found");
    EXPECT_EQ(MCPProtocolError::invalidRequest("x").code(), -32600);
    EXPECT_EQ(MCPProtocolError::internalError("x").code(), -32603);
}

} // namespace
