// Merge cases kept as data: every folder of tests/data/sync-merge holds one
// merge's inputs and the plan, or the failure, it must give (see the README
// there for the layout).

#include "GoldenCases.h"
#include "ScriptSyncTestValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace SyncTest;

namespace {

// TEST_DATA_DIR is a macro supplied by the build; each child folder of sync-merge is one case,
// listed by goldenCaseNames.
const fs::path casesFolder = fs::path(TEST_DATA_DIR) / "sync-merge";

// The merge time of every case that names none.
constexpr ScriptSyncDate defaultNow = 750'000'000.25;

// Any other file in a case folder fails the case, so a misspelt file name is not silently ignored.
const std::set<std::string> caseFiles{"case.json",     "local.json", "remote.json",
                                      "baseline.json", "plan.json",  "error.json"};

// Reads in binary so the bytes reach the decoders untranslated. An unreadable file throws, which
// fails the test instead of decoding an empty text.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Inputs {
    ScriptSyncValueMap local;
    ScriptSyncEntryMap remote;
    ScriptSyncEntryMap baseline;
    ScriptSyncDate now = defaultNow;
    // The ids the generator hands out, in order; when the list is empty, the merge must not ask
    // for any.
    std::vector<ScriptId> recoveryIds;
};

// case.json: {"about": text, "now"?: date, "recoveryIds"?: [id, ...]}.
void readSettings(const fs::path& file, Inputs& inputs)
{
    // An ASSERT in a void helper only returns from the helper, so the caller wraps it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    const json settings = json::parse(readFile(file));
    ASSERT_TRUE(settings.is_object());
    ASSERT_TRUE(settings.contains("about") && settings["about"].is_string()) << "case.json needs an \"about\" text";
    for (const auto& [name, member] : settings.items()) {
        if (name == "now") {
            ASSERT_TRUE(member.is_number());
            inputs.now = member.get<double>();
        } else if (name == "recoveryIds") {
            for (const json& text : member)
                inputs.recoveryIds.push_back(text.get<ScriptId>());
        } else {
            // Any member other than now, recoveryIds and about fails, which catches misspelt
            // settings.
            ASSERT_EQ(name, "about") << "unknown member of case.json";
        }
    }
}

// duplicateRecoveryIdentity carries no id. Every other name reads "id" with at() first, so a case
// missing "id" throws there before the name is checked.
ScriptSyncError errorFromJson(const json& j)
{
    const std::string name = j.at("error").get<std::string>();
    if (name == "duplicateRecoveryIdentity")
        return ScriptSyncError::duplicateRecoveryIdentity();
    const ScriptId id = j.at("id").get<ScriptId>();
    if (name == "remoteHistoryMissing")
        return ScriptSyncError::remoteHistoryMissing(id);
    if (name == "mismatchedIdentity")
        return ScriptSyncError::mismatchedIdentity(id);
    throw std::runtime_error("unknown error " + name);
}

// The layout of the data files: one line per map member, dates in plain digits.
void appendText(std::string& out, std::string_view text)
{
    out += json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
}

void appendDate(std::string& out, ScriptSyncDate date)
{
    char digits[400];
    // Fixed notation writes no exponent. The shortest fixed form of the smallest subnormal runs
    // past 320 characters, which the 400-byte buffer still holds.
    const auto end = std::to_chars(digits, digits + sizeof digits, date, std::chars_format::fixed).ptr;
    out.append(digits, end);
}

void appendItem(std::string& out, const ScriptSyncValue& value)
{
    // Fields are written in a fixed order. Unset optionals are left out, while pinned and archived
    // are always written.
    out += "{\"id\": \"" + value.id.toString() + "\", \"title\": ";
    appendText(out, value.title.view());
    out += ", \"body\": ";
    appendText(out, value.body.view());
    out += ", \"modified\": ";
    appendDate(out, value.modified);
    if (value.created) {
        out += ", \"created\": ";
        appendDate(out, *value.created);
    }
    if (value.manualOrder)
        out += ", \"manualOrder\": " + std::to_string(*value.manualOrder);
    out += value.pinned ? ", \"pinned\": true" : ", \"pinned\": false";
    out += value.archived ? ", \"archived\": true" : ", \"archived\": false";
    if (value.deletedAt) {
        out += ", \"deletedAt\": ";
        appendDate(out, *value.deletedAt);
    }
    out += "}";
}

void appendItem(std::string& out, const ScriptSyncEntry& entry)
{
    // An entry without a script is a tombstone and is written as {}.
    if (!entry.script) {
        out += "{}";
        return;
    }
    out += "{\"script\": ";
    appendItem(out, *entry.script);
    out += "}";
}

template <typename Map>
void appendMap(std::string& out, const Map& map)
{
    if (map.empty()) {
        out += "{}";
        return;
    }
    // The separator changes after the first member, so one member gives "{\n    \"<id>\": {...}\n
    // }" with the closing brace at the plan's two-space indent.
    const char* separator = "{\n";
    for (const auto& [key, item] : map) {
        out += separator;
        separator = ",\n";
        out += "    \"" + key.toString() + "\": ";
        appendItem(out, item);
    }
    out += "\n  }";
}

std::string planText(const ScriptSyncPlan& plan)
{
    std::string out = "{\n  \"expectedLocal\": ";
    appendMap(out, plan.expectedLocal());
    out += ",\n  \"result\": ";
    appendMap(out, plan.result);
    out += ",\n  \"uploads\": ";
    appendMap(out, plan.uploads);
    out += ",\n  \"baseline\": ";
    appendMap(out, plan.baseline);
    out += ",\n  \"recoveredCount\": " + std::to_string(plan.recoveredCount) + "\n}\n";
    return out;
}

std::string shown(const json& j)
{
    // Unlike appendText, keeps non-ASCII characters readable in failure messages.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Every place where two documents differ, as "path: expected …, got …" lines.
void collectDifferences(const json& expected, const json& actual, const std::string& path,
                        std::vector<std::string>& out)
{
    // Only objects are walked member by member, so a deep difference shows with a path such as
    // /result/<id>/body; arrays and scalars are compared whole.
    if (expected.is_object() && actual.is_object()) {
        for (const auto& [name, member] : expected.items()) {
            const auto found = actual.find(name);
            if (found == actual.end())
                out.push_back(path + "/" + name + ": missing, expected " + shown(member));
            else
                collectDifferences(member, *found, path + "/" + name, out);
        }
        for (const auto& [name, member] : actual.items()) {
            if (!expected.contains(name))
                out.push_back(path + "/" + name + ": not expected, got " + shown(member));
        }
        return;
    }
    if (expected != actual)
        out.push_back(path + ": expected " + shown(expected) + ", got " + shown(actual));
}

std::string differences(const ScriptSyncPlan& expected, const ScriptSyncPlan& actual)
{
    std::vector<std::string> lines;
    // Compares the JSON forms, so texts whose bytes differ show up even when the plans compare
    // equal.
    collectDifferences(ScriptSyncJson::toJson(expected), ScriptSyncJson::toJson(actual), "", lines);
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

class SyncMergeCase : public ::testing::TestWithParam<std::string> {};

TEST_P(SyncMergeCase, GivesTheExpectedPlan)
{
    const fs::path folder = casesFolder / GetParam();
    for (const auto& file : fs::directory_iterator(folder))
        EXPECT_TRUE(caseFiles.contains(file.path().filename().string())) << "unknown file " << file.path();
    const bool expectsPlan = fs::exists(folder / "plan.json");
    // Comparing the two existence flags with ASSERT_NE requires exactly one of the two files.
    ASSERT_NE(expectsPlan, fs::exists(folder / "error.json")) << "a case needs either plan.json or error.json";

    Inputs inputs;
    ASSERT_NO_FATAL_FAILURE(readSettings(folder / "case.json", inputs));
    inputs.local = ScriptSyncJson::decodeValueMap(readFile(folder / "local.json"));
    inputs.remote = ScriptSyncJson::decodeEntryMap(readFile(folder / "remote.json"));
    inputs.baseline = ScriptSyncJson::decodeEntryMap(readFile(folder / "baseline.json"));

    // Every listed id is handed out, in order; asking for more fails the case.
    IdSequence ids(inputs.recoveryIds);
    std::optional<ScriptSyncPlan> plan;
    std::optional<ScriptSyncError> error;
    // Only ScriptSyncError is caught; any other exception escapes and fails the test.
    try {
        plan = ScriptSync::reconcile(inputs.local, inputs.remote, inputs.baseline, inputs.now, ids.generator());
    } catch (const ScriptSyncError& thrown) {
        error = thrown;
    }
    // Checked for failing cases too, so a case lists exactly the ids the merge asks for before it
    // fails.
    EXPECT_EQ(ids.calls(), inputs.recoveryIds.size()) << "recovery ids handed out";

    if (!expectsPlan) {
        const ScriptSyncError expected = errorFromJson(json::parse(readFile(folder / "error.json")));
        // googletest evaluates the streamed message only when the assertion fails, so *plan is
        // read only when a plan exists.
        ASSERT_FALSE(plan.has_value()) << "expected " << ::testing::PrintToString(expected) << ", got the plan\n"
                                       << planText(*plan);
        // A missing plan means reconcile threw a ScriptSyncError, so error holds a value here.
        EXPECT_EQ(*error, expected);
        return;
    }

    ASSERT_FALSE(error.has_value()) << "failed with " << ::testing::PrintToString(*error);
    const ScriptSyncPlan expected = ScriptSyncJson::decodePlan(readFile(folder / "plan.json"));
    // Equal as values, and byte for byte in every text: the plan applies the
    // winning side's exact bytes, even where the other side's are equal text.
    const bool sameValue = *plan == expected;
    const bool sameForm = ScriptSyncJson::toJson(*plan) == ScriptSyncJson::toJson(expected);
    EXPECT_TRUE(sameValue && sameForm) << (sameValue ? "equal values, but different bytes:\n" : "differences:\n")
                                       << differences(expected, *plan) << "the plan made:\n"
                                       << planText(*plan);
}

INSTANTIATE_TEST_SUITE_P(Golden, SyncMergeCase, ::testing::ValuesIn(goldenCaseNames(casesFolder)),
                         [](const auto& param) {
                             // Test names allow only letters, digits and underscores, so hyphens
                             // in folder names become underscores.
                             std::string name = param.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
