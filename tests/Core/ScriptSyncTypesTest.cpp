/*
 * Tests the value types the merge works on and their JSON form. Script ids come first: parsing,
 * ordering and random generation, then equality of script values, texts, entries and errors, where
 * texts compare under Unicode canonical equivalence. The JSON tests check the member layout of
 * values, entries, maps and plans, and round trips through ScriptSyncJson's text and document
 * paths and through nlohmann's own conversions. Malformed documents must be rejected whole with
 * json::exception, dates and texts must survive a write and a read bit for bit, and non-finite
 * dates are refused both ways. JsonText's parser must build what nlohmann builds and refuse what
 * it refuses.
 */
#include "JsonText.h"
#include "ScriptSyncTestValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace SyncTest;
using nlohmann::json;

namespace {

// ---------------------------------------------------------------------------
// Script ids

TEST(ScriptIdTest, ParsesTheHyphenatedFormInAnyLetterCase)
{
    // Upper case is the form toString gives back, whatever case was parsed.
    const std::string canonical = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
    const char* const accepted[] = {
        "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0",
        "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",
        "0f1E2d3C-4b5A-4968-8776-a5B4c3D2e1F0",
    };
    for (const char* text : accepted) {
        SCOPED_TRACE(text);
        const auto parsed = ScriptId::fromString(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->toString(), canonical);
    }
    // Only the exact hyphenated form of 36 characters is accepted; the last two cases swap a
    // separator or the first digit for another character.
    const char* const rejected[] = {
        "",
        "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F", // 35 characters
        "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F00", // 37
        "{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}", // braces
        "0F1E2D3C4B5A49688776A5B4C3D2E1F0", // no hyphens
        "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1G0", // not hexadecimal
        "0F1E2D3-C4B5A-4968-8776-A5B4C3D2E1F0", // hyphen out of place
        "0F1E2D3C-4B5A-4968-8776+A5B4C3D2E1F0",
        " F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ScriptId::fromString(text).has_value());
    }
}

// Sorting by ScriptId's own ordering must give the same sequence as sorting by the upper-case text
// form.
TEST(ScriptIdTest, OrderOfBytesIsOrderOfTexts)
{
    // A fixed seed gives the same ids on every run.
    std::mt19937_64 random(7);
    std::vector<ScriptId> ids;
    for (int i = 0; i < 500; ++i) {
        ScriptId::Bytes bytes{};
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(random() % 4 * 0x55); // many shared prefixes, high bytes included
        ids.emplace_back(bytes);
    }
    std::vector<ScriptId> byBytes = ids;
    std::sort(byBytes.begin(), byBytes.end());
    std::vector<ScriptId> byText = ids;
    std::sort(byText.begin(), byText.end(),
              [](const ScriptId& a, const ScriptId& b) { return a.toString() < b.toString(); });
    EXPECT_EQ(byBytes, byText);
}

// Checks the version nibble 4 in byte 6, the variant bits 10 in byte 8, and that the version shows
// as character 14 of the text; two calls giving different ids is the only check of freshness.
TEST(ScriptIdTest, RandomIdsAreVersionFourAndFresh)
{
    const ScriptId a = ScriptId::random();
    const ScriptId b = ScriptId::random();
    EXPECT_NE(a, b);
    for (const ScriptId& id : {a, b}) {
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] >> 6, 2);
        EXPECT_EQ(id.toString()[14], '4');
    }
}

// ---------------------------------------------------------------------------
// Equality

struct EqualityCase {
    // One change to a base value and whether the changed value must still equal the base.
    const char* name;
    std::function<void(ScriptSyncValue&)> change;
    bool equal;
};

// Differences in composition compare equal but a compatibility ligature does not, so equality is
// canonical, not compatibility, equivalence; every other field is compared exactly, down to one
// unit in the last place of modified and the presence of an optional.
TEST(ScriptSyncValueTest, EqualityComparesEveryFieldAndTextsAsUnicode)
{
    const EqualityCase cases[] = {
        {"identical", [](ScriptSyncValue&) {}, true},
        {"title in decomposed form", [](ScriptSyncValue& v) { v.title = "Cafe\u0301 fi"; }, true},
        {"body in decomposed form", [](ScriptSyncValue& v) { v.body = "A\u030A and n\u0303"; }, true},
        {"angstrom sign for A with ring", [](ScriptSyncValue& v) { v.body = "\u212B and \u00F1"; }, true},
        {"forms mixed", [](ScriptSyncValue& v) { v.body = "\u00C5 and n\u0303"; }, true},
        {"compatibility ligature is different", [](ScriptSyncValue& v) { v.title = "Caf\u00e9 \uFB01"; }, false},
        {"different letter", [](ScriptSyncValue& v) { v.title = "Cafe fi"; }, false},
        {"different body", [](ScriptSyncValue& v) { v.body += "!"; }, false},
        {"modified one unit in the last place later",
         [](ScriptSyncValue& v) { v.modified = std::nextafter(v.modified, 1e12); }, false},
        {"modified a tenth of a millisecond later", [](ScriptSyncValue& v) { v.modified += 0.0001; }, false},
        {"created absent", [](ScriptSyncValue& v) { v.created.reset(); }, false},
        {"manual order 0 against none", [](ScriptSyncValue& v) { v.manualOrder = 0; }, false},
        {"deleted", [](ScriptSyncValue& v) { v.deletedAt = 0.0; }, false},
        {"pinned", [](ScriptSyncValue& v) { v.pinned = true; }, false},
        {"archived", [](ScriptSyncValue& v) { v.archived = true; }, false},
        {"another id", [](ScriptSyncValue& v) { v.id = id(2); }, false},
    };
    // The base holds precomposed characters, which the cases replace with decomposed or mixed
    // forms.
    ScriptSyncValue base = script(id(1), "\u00C5 and \u00F1");
    base.title = "Caf\u00e9 fi";
    for (const EqualityCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptSyncValue other = base;
        c.change(other);
        // Checked in both directions so equality stays symmetric.
        EXPECT_EQ(base == other, c.equal);
        EXPECT_EQ(other == base, c.equal);
    }
}

TEST(ScriptSyncValueTest, TextEqualityHandlesCanonicalOrderingAndBadBytes)
{
    struct Case {
        const char* name;
        std::string a, b;
        bool equal;
    };
    // Combining marks in either order are equal after canonical reordering, and a Hangul syllable
    // equals its jamo. Bytes that are not UTF-8 compare byte for byte and never equal the
    // replacement character, so invalid text is not turned into valid text for comparison.
    const Case cases[] = {
        {"marks reordered canonically", "a\u0301\u0323", "a\u0323\u0301", true},
        {"precomposed and decomposed Hangul", "\uD55C", "\u1112\u1161\u11AB", true},
        {"both already normalised and different", "\u00e9", "\u00e8", false},
        {"invalid bytes equal only themselves", "\xC3", "\xC3", true},
        {"different invalid bytes", "\xC3", "\xC4", false},
        {"invalid against its replacement", "\xFF", "\uFFFD", false},
        {"empty", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The static helper and the operator must agree on every case.
        EXPECT_EQ(ScriptSyncText::canonicallyEqual(c.a, c.b), c.equal);
        EXPECT_EQ(ScriptSyncText(c.a) == ScriptSyncText(c.b), c.equal);
    }
}

// ScriptSyncText behaves as a value: appending to a copy, or to a copied script's body, leaves the
// original as it was; a default text is empty and equals the empty string.
TEST(ScriptSyncTextTest, CopiesAreIndependentValues)
{
    ScriptSyncText original = std::string("Draft");
    ScriptSyncText copy = original;
    copy += " two";
    EXPECT_EQ(original.str(), "Draft");
    EXPECT_EQ(copy.str(), "Draft two");
    ScriptSyncValue value = script(id(1), "body");
    const ScriptSyncValue before = value;
    value.body += " more";
    EXPECT_EQ(before.body.str(), "body");
    EXPECT_TRUE(ScriptSyncText().empty());
    EXPECT_EQ(ScriptSyncText(), ScriptSyncText(""));
}

// A tombstone equals an entry built from nullopt and differs from any script entry, while script
// entries compare their scripts canonically; tombstone() hands back the same object on each call.
TEST(ScriptSyncEntryTest, TombstoneEqualsOnlyATombstone)
{
    const ScriptSyncEntry value = entry(script(id(1), "Caf\u00e9"));
    EXPECT_EQ(ScriptSyncEntry::tombstone(), ScriptSyncEntry(std::nullopt));
    EXPECT_TRUE(ScriptSyncEntry::tombstone().isTombstone());
    EXPECT_NE(ScriptSyncEntry::tombstone(), value);
    EXPECT_EQ(value, entry(script(id(1), "Cafe\u0301")));
    EXPECT_EQ(&ScriptSyncEntry::tombstone(), &ScriptSyncEntry::tombstone());
}

// Errors compare by kind and id; duplicateRecoveryIdentity carries no id but still has a message.
TEST(ScriptSyncErrorTest, EqualityIsCaseAndId)
{
    EXPECT_EQ(ScriptSyncError::remoteHistoryMissing(id(1)), ScriptSyncError::remoteHistoryMissing(id(1)));
    EXPECT_NE(ScriptSyncError::remoteHistoryMissing(id(1)), ScriptSyncError::remoteHistoryMissing(id(2)));
    EXPECT_NE(ScriptSyncError::remoteHistoryMissing(id(1)), ScriptSyncError::mismatchedIdentity(id(1)));
    EXPECT_FALSE(ScriptSyncError::duplicateRecoveryIdentity().id().has_value());
    EXPECT_STRNE(ScriptSyncError::duplicateRecoveryIdentity().what(), "");
}

// ---------------------------------------------------------------------------
// JSON form

ScriptSyncValue fullValue()
{
    // Every field is set, with a negative manual order, a fractional modified time and characters
    // needing escapes in title and body, so round trips exercise each member.
    return ScriptSyncValue(parsedId("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), "Opening \"remarks\"",
                           "Line one\nLine two\t\\ end", 725'846'400.123456, 725'000'000.5, -3, true, false,
                           730'000'000.75);
}

// Absent optionals are left out rather than written as null, leaving six members; identical checks
// the read-back bit for bit, stricter than ==.
TEST(ScriptSyncJsonTest, ValueWritesOnlyPresentMembers)
{
    ScriptSyncValue bare = fullValue();
    bare.created.reset();
    bare.manualOrder.reset();
    bare.deletedAt.reset();
    const json written = json::parse(ScriptSyncJson::encode(bare));
    EXPECT_EQ(written.size(), 6U);
    for (const char* name : {"id", "title", "body", "modified", "pinned", "archived"})
        EXPECT_TRUE(written.contains(name)) << name;
    EXPECT_EQ(written["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_TRUE(identical(ScriptSyncJson::decodeValue(ScriptSyncJson::encode(bare)), bare));

    // A manual order of zero is present, so it is written and reads back present, making the value
    // unequal to the bare one.
    ScriptSyncValue orderZero = bare;
    orderZero.manualOrder = 0;
    const json withZero = json::parse(ScriptSyncJson::encode(orderZero));
    EXPECT_EQ(withZero.size(), 7U);
    EXPECT_EQ(withZero["manualOrder"], 0);
    const ScriptSyncValue readBack = ScriptSyncJson::decodeValue(ScriptSyncJson::encode(orderZero));
    EXPECT_EQ(readBack.manualOrder, std::optional<std::int64_t>(0));
    EXPECT_NE(readBack, bare);
}

// A tombstone is written as an empty object, and an entry with no script member, a null one, or
// only unknown members reads as a tombstone. Maps are objects keyed by the id's text.
TEST(ScriptSyncJsonTest, EntriesAndMapsHaveTheirLayout)
{
    EXPECT_EQ(ScriptSyncJson::encode(ScriptSyncEntry::tombstone()), "{}");
    EXPECT_TRUE(ScriptSyncJson::decodeEntry("{}").isTombstone());
    EXPECT_TRUE(ScriptSyncJson::decodeEntry("{\"script\":null}").isTombstone());
    EXPECT_TRUE(ScriptSyncJson::decodeEntry("{\"other\":1}").isTombstone());

    const ScriptSyncValue value = fullValue();
    EXPECT_EQ(ScriptSyncJson::encode(ScriptSyncValueMap{}), "{}");
    EXPECT_EQ(ScriptSyncJson::encode(ScriptSyncEntryMap{}), "{}");
    const json oneScript = json::parse(ScriptSyncJson::encode(values({value})));
    ASSERT_TRUE(oneScript.is_object());
    ASSERT_EQ(oneScript.size(), 1U);
    EXPECT_EQ(oneScript.begin().key(), value.id.toString());
    EXPECT_EQ(ScriptSyncJson::valueFromJson(oneScript.begin().value()), value);

    // nlohmann's own conversions give the same layout, never an array of pairs.
    const ScriptSyncEntryMap entries{{value.id, entry(value)}, {id(2), ScriptSyncEntry::tombstone()}};
    // nlohmann's conversion of the map must build the same object as encode and read back to the
    // same map.
    const json converted = entries;
    EXPECT_EQ(converted, json::parse(ScriptSyncJson::encode(entries)));
    EXPECT_EQ(converted.get<ScriptSyncEntryMap>(), entries);
}

// Merging three empty inputs yields four empty maps and a zero count, and that plan reads back
// equal.
TEST(ScriptSyncJsonTest, PlanFromEmptyInputsWritesFourEmptyMaps)
{
    const ScriptSyncPlan plan = ScriptSync::reconcile({}, {}, {}, 0);
    const json written = json::parse(ScriptSyncJson::encode(plan));
    EXPECT_EQ(written,
              json::parse(R"({"expectedLocal":{},"result":{},"uploads":{},"baseline":{},"recoveredCount":0})"));
    EXPECT_EQ(ScriptSyncJson::decodePlan(ScriptSyncJson::encode(plan)), plan);
}

// The inputs give one conflict, which draws id 0x42, one script only here and one cloud tombstone,
// so each map of the plan has entries to round-trip.
TEST(ScriptSyncJsonTest, PlanRoundTripsWithEveryMap)
{
    ScriptSyncValue mine = fullValue();
    ScriptSyncValue theirs = mine;
    theirs.body = "theirs";
    IdSequence ids({id(0x42)});
    const ScriptSyncPlan plan = ScriptSync::reconcile(values({mine, script(id(3), "new")}),
                                                      {{mine.id, entry(theirs)}, {id(4), ScriptSyncEntry::tombstone()}},
                                                      {}, 1.5, ids.generator());
    const std::string text = ScriptSyncJson::encode(plan);
    EXPECT_EQ(ScriptSyncJson::decodePlan(text), plan);
    // The document path writes the same content.
    EXPECT_EQ(ScriptSyncJson::planFromJson(json::parse(JsonText::dump(ScriptSyncJson::toJson(plan)))), plan);
    // nlohmann's conversion of the plan must match the parsed text as well.
    EXPECT_EQ(json(plan), json::parse(text));
}

// The entry map reader does not compare an entry's script id with its key; reconcile does, and
// throws mismatchedIdentity naming the key.
TEST(ScriptSyncJsonTest, EntryUnderAnotherKeyReadsAndIsRejectedByTheMerge)
{
    const ScriptSyncValue value = script(id(1), "body");
    const std::string text = "{\"" + id(2).toString() + "\":{\"script\":" + ScriptSyncJson::encode(value) + "}}";
    const ScriptSyncEntryMap map = ScriptSyncJson::decodeEntryMap(text);
    ASSERT_EQ(map.size(), 1U);
    EXPECT_EQ(map.begin()->first, id(2));
    try {
        ScriptSync::reconcile({}, map, map, 0);
        FAIL() << "expected mismatchedIdentity";
    } catch (const ScriptSyncError& error) {
        EXPECT_EQ(error, ScriptSyncError::mismatchedIdentity(id(2)));
    }
}

// The reader takes members in any order, null for any optional, unknown members with any content,
// escapes including a surrogate pair and an escaped solidus, and an id in lower case.
TEST(ScriptSyncJsonTest, ReaderAcceptsOptionalNullsLowerCaseIdsAndUnknownMembers)
{
    const std::string text = R"({"extra":[1,{"x":null}],"archived":true,"pinned":false,"deletedAt":null,)"
                             R"("manualOrder":null,"created":null,"modified":12,"body":"b\u00e9\ud83d\ude00\/",)"
                             R"("title":"t","id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})";
    const ScriptSyncValue value = ScriptSyncJson::decodeValue(text);
    EXPECT_EQ(value.id, parsedId("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(value.body.str(), "b\u00e9\U0001F600/");
    // modified written as an integer reads as the double 12.
    EXPECT_TRUE(sameBits(value.modified, 12.0));
    EXPECT_FALSE(value.created || value.manualOrder || value.deletedAt);
    EXPECT_TRUE(value.archived);

    // A lower-case map key names the same script as its upper-case form.
    const ScriptSyncValueMap map = ScriptSyncJson::decodeValueMap("{\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\":" + text
                                                                  + "}");
    EXPECT_TRUE(map.contains(value.id));
}

// A malformed document and the reader it is fed to, the value reader unless a case says otherwise.
struct BadDocument {
    const char* name;
    std::string text;
    enum Kind { value, entryMap, plan } kind = value;
};

// Each document breaks a valid one in a single way, and every reader must throw json::exception
// rather than return a partial result.
TEST(ScriptSyncJsonTest, BadDocumentsFailAsAWhole)
{
    const std::string good = ScriptSyncJson::encode(fullValue());
    // without drops one member from the valid encoding and with replaces one, so each case differs
    // from good only there.
    const auto without = [&](const std::string& member) {
        json j = json::parse(good);
        j.erase(member);
        return j.dump();
    };
    const auto with = [&](const std::string& member, const json& replacement) {
        json j = json::parse(good);
        j[member] = replacement;
        return j.dump();
    };
    const std::string key = fullValue().id.toString();
    const std::string lowerKey = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    const std::string emptyPlan = R"({"expectedLocal":{},"result":{},"uploads":{},"baseline":{},"recoveredCount":0})";
    const auto planWithout = [&](const std::string& member) {
        json j = json::parse(emptyPlan);
        j.erase(member);
        return j.dump();
    };
    // Cases cover missing required members, wrong member types, fractional or out-of-range
    // integers, broken JSON and broken UTF-8, a member named twice, map keys repeated even when
    // they differ only in letter case, maps in another layout, plans missing a member, and 2000
    // levels of nesting.
    const BadDocument cases[] = {
        {"no id", without("id")},
        {"no title", without("title")},
        {"no body", without("body")},
        {"no modified", without("modified")},
        {"no pinned", without("pinned")},
        {"no archived", without("archived")},
        {"id not a UUID", with("id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5")},
        {"id a number", with("id", 5)},
        {"title null", with("title", nullptr)},
        {"modified as text", with("modified", "725846400")},
        {"modified null", with("modified", nullptr)},
        {"created as text", with("created", "yesterday")},
        {"manual order fractional", with("manualOrder", 1.5)},
        {"manual order beyond 64 bits", with("manualOrder", 9223372036854775808ULL)},
        {"pinned as text", with("pinned", "true")},
        {"archived as number", with("archived", 0)},
        {"value not an object", "[]"},
        {"not JSON", "{\"id\":"},
        {"trailing text", good + "x"},
        {"invalid UTF-8 in a text", "{\"title\":\"\xC3\x28\"}"},
        {"lone surrogate escape", "{\"title\":\"\\ud800\"}"},
        {"control character in a text", "{\"title\":\"a\x01\"}"},
        {"member named twice", "{\"id\":\"" + key + "\"," + good.substr(1)},
        {"map key not a UUID", "{\"script-1\":{}}", BadDocument::entryMap},
        {"map naming a script twice in two cases", "{\"" + key + "\":{},\"" + lowerKey + "\":{}}",
         BadDocument::entryMap},
        {"map naming a script twice", "{\"" + key + "\":{},\"" + key + "\":{}}", BadDocument::entryMap},
        {"map as array of pairs", "[\"" + key + "\",{}]", BadDocument::entryMap},
        {"entry holding a bad value", "{\"" + key + "\":{\"script\":{\"id\":\"" + key + "\"}}}", BadDocument::entryMap},
        {"entry not an object", "{\"" + key + "\":null}", BadDocument::entryMap},
        {"plan without expectedLocal", planWithout("expectedLocal"), BadDocument::plan},
        {"plan without result", planWithout("result"), BadDocument::plan},
        {"plan without uploads", planWithout("uploads"), BadDocument::plan},
        {"plan without baseline", planWithout("baseline"), BadDocument::plan},
        {"plan without recoveredCount", planWithout("recoveredCount"), BadDocument::plan},
        {"plan with fractional count",
         R"({"expectedLocal":{},"result":{},"uploads":{},"baseline":{},"recoveredCount":0.5})", BadDocument::plan},
        {"deep nesting", std::string(2000, '[') + std::string(2000, ']'), BadDocument::entryMap},
    };
    for (const BadDocument& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = [&] {
            switch (c.kind) {
            case BadDocument::value:
                ScriptSyncJson::decodeValue(c.text);
                break;
            case BadDocument::entryMap:
                ScriptSyncJson::decodeEntryMap(c.text);
                break;
            case BadDocument::plan:
                ScriptSyncJson::decodePlan(c.text);
                break;
            }
        };
        // Every failure reaches the caller as nlohmann's exception type, whichever reader found
        // it.
        EXPECT_THROW(read(), json::exception);
    }
    // A number beyond the range of a double must be refused as well.
    EXPECT_THROW(ScriptSyncJson::decodeValue(R"({"modified":1e400})"), json::exception);
}

// ---------------------------------------------------------------------------
// Dates and texts survive a write and a read bit for bit.

std::vector<double> awkwardDates()
{
    // Values a number writer can easily get wrong: sums with rounding error, subnormals, the
    // extremes, both zeros, integers above 2^53, and neighbours one unit in the last place apart.
    return {
        0.1 + 0.2,
        1e-300,
        5e-324, // smallest subnormal
        2.2250738585072014e-308,
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        -978'307'200.0, // 1970-01-01
        -0.0,
        0.0,
        1.0,
        9007199254740993.0, // rounds to 2^53
        9.223372036854775808e18,
        1.8446744073709552e19,
        123456789012345680000.0,
        1e22,
        725'846'400.123456,
        std::nextafter(725'846'400.123456, 1e12),
        std::nextafter(725'846'400.123456, -1e12),
        725'846'400.0001,
        725'846'400.0002,
    };
}

TEST(ScriptSyncJsonTest, DatesReadBackBitForBit)
{
    for (const double date : awkwardDates()) {
        SCOPED_TRACE(testing::Message() << date);
        ScriptSyncValue value = fullValue();
        value.modified = date;
        // Negating gives each date its opposite sign as well, including +0 for -0.0.
        value.created = -date;
        value.deletedAt = date;
        const std::string text = ScriptSyncJson::encode(value);
        EXPECT_TRUE(identical(ScriptSyncJson::decodeValue(text), value)) << text;
        // nlohmann's own parser reads our text back exactly too, and its own
        // writer's output of the document form reads back exactly.
        EXPECT_TRUE(identical(ScriptSyncJson::valueFromJson(json::parse(text)), value)) << text;
        const std::string nlohmannText = ScriptSyncJson::toJson(value).dump();
        EXPECT_TRUE(identical(ScriptSyncJson::decodeValue(nlohmannText), value)) << nlohmannText;
    }
}

// Infinity and NaN have no JSON number form, so both the text writer and the document writer
// throw.
TEST(ScriptSyncJsonTest, NonFiniteDatesAreNotWritten)
{
    for (const double date : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        ScriptSyncValue value = fullValue();
        value.created = date;
        EXPECT_THROW(ScriptSyncJson::encode(value), json::exception);
        EXPECT_THROW(ScriptSyncJson::toJson(value), json::exception);
    }
}

// A document built in code, not parsed, can hold numbers JSON text cannot: every
// read path refuses a date that is not finite, as reading text does.
TEST(ScriptSyncJsonTest, NonFiniteDatesBuiltInCodeAreNotRead)
{
    const std::string key = fullValue().id.toString();
    const json good = ScriptSyncJson::toJson(fullValue());
    for (const char* member : {"modified", "created", "deletedAt"}) {
        for (const double date : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(testing::Message() << member << " = " << date);
            json value = good;
            value[member] = date;
            // Each bad date is nested in every document shape a reader accepts, from a single
            // value up to a plan.
            const json entry = {{"script", value}};
            const json valueMap = {{key, value}};
            const json entryMap = {{key, entry}};
            const json plan = {{"expectedLocal", valueMap},
                               {"result", json::object()},
                               {"uploads", entryMap},
                               {"baseline", json::object()},
                               {"recoveredCount", 0}};
            // Each reader is tried on a named document and on a temporary copy, and nlohmann's get
            // is tried too, so every overload must apply the check.
            EXPECT_THROW(ScriptSyncJson::valueFromJson(value), json::exception);
            EXPECT_THROW(ScriptSyncJson::valueFromJson(json(value)), json::exception);
            EXPECT_THROW(value.get<ScriptSyncValue>(), json::exception);
            EXPECT_THROW(ScriptSyncJson::entryFromJson(entry), json::exception);
            EXPECT_THROW(ScriptSyncJson::entryFromJson(json(entry)), json::exception);
            EXPECT_THROW(ScriptSyncJson::valueMapFromJson(valueMap), json::exception);
            EXPECT_THROW(ScriptSyncJson::valueMapFromJson(json(valueMap)), json::exception);
            EXPECT_THROW(ScriptSyncJson::entryMapFromJson(entryMap), json::exception);
            EXPECT_THROW(ScriptSyncJson::entryMapFromJson(json(entryMap)), json::exception);
            EXPECT_THROW(ScriptSyncJson::planFromJson(plan), json::exception);
            EXPECT_THROW(ScriptSyncJson::planFromJson(json(plan)), json::exception);
            EXPECT_THROW(plan.get<ScriptSyncPlan>(), json::exception);
        }
    }
    // The same documents with finite dates read.
    EXPECT_NO_THROW(ScriptSyncJson::valueFromJson(good));
}

// Texts with an embedded NUL, control characters, line separators, both normalisation forms,
// astral code points and a byte order mark must come back with the same bytes; identical is used
// because equality would accept a change of normalisation.
TEST(ScriptSyncJsonTest, TextsReadBackByteForByte)
{
    const std::string texts[] = {
        "",
        std::string("nul\0inside", 10),
        "quote \" backslash \\ solidus / tab \t cr \r lf \n bell \x07 escape \x1b del \x7f",
        "line separator \u2028 paragraph separator \u2029",
        "Caf\u00e9 and Cafe\u0301", // both normalisation forms, kept as they are
        "\u65E5\u672C\u8A9E \U0001F600 \U0010FFFF", // CJK, emoji, the last code point
        "\xEF\xBB\xBF byte order mark",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ScriptSyncValue value = fullValue();
        value.title = text;
        value.body = text + text;
        const std::string encoded = ScriptSyncJson::encode(value);
        EXPECT_TRUE(identical(ScriptSyncJson::decodeValue(encoded), value));
        EXPECT_TRUE(identical(ScriptSyncJson::valueFromJson(json::parse(encoded)), value));
    }
    // Invalid UTF-8 cannot be written, so encoding throws.
    ScriptSyncValue broken = fullValue();
    broken.body = "\xC3\x28";
    EXPECT_THROW(ScriptSyncJson::encode(broken), json::exception);
}

// ---------------------------------------------------------------------------
// The text layer builds what nlohmann's parser builds.

TEST(JsonTextTest, ParsesLikeNlohmann)
{
    // Documents cover integers at the edges of 64-bit range and beyond, signed zero, exponent
    // forms, every escape including a surrogate pair, whitespace, empty containers, a bare string
    // and an underflowing exponent; JsonText's own dump must parse back to the same document.
    const char* const documents[] = {
        R"({"a":[1,-1,0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]})",
        R"([1.5,-0.0,1e5,1E-5,2.5e+3,0.000001,123456789.987654321])",
        R"( { "s" : "\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud834\udd1e" , "t":true,"f":false,"n":null } )",
        R"([[],{},[{}],""])",
        "\"plain\"",
        "1e-400",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        const json ours = JsonText::parse(document);
        const json theirs = json::parse(document);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(JsonText::parse(JsonText::dump(ours)), theirs);
    }
    // Each invalid document must be refused by JsonText and by nlohmann alike.
    const char* const invalid[] = {"",          "{",     "[1,]",      "{\"a\":1,}", "01",         "1.",
                                   ".5",        "+1",    "-",         "tru",        "nul",        "\"\\x\"",
                                   "\"\\u12\"", "[1 2]", "{\"a\" 1}", "{1:2}",      "\"\\udc00\""};
    for (const char* document : invalid) {
        SCOPED_TRACE(document);
        EXPECT_THROW(JsonText::parse(document), json::exception);
        EXPECT_FALSE(json::accept(document));
    }
}

} // namespace
