/*
 * Converts sync values, entries, script-id maps and plans to and from JSON in two ways: as
 * nlohmann::json documents (toJson and the *FromJson readers) and as compact text written straight
 * into a string (encode, encodeTo) or parsed whole by JsonText (decode*). The readers are
 * templates over `const json` and `json`, so one body serves both the copying and the moving
 * overloads. Every reading or writing failure is thrown as a nlohmann::json exception with the
 * library's own ids (302, 403, 406) or this file's own (590, 591). Before writing a whole
 * document, encodeWhole reserves a rough size estimate.
 */
#include "ScriptSyncJson.h"

#include "JsonText.h"

#include <cmath>
#include <limits>
#include <type_traits>

using nlohmann::json;

namespace {

// Only its size is used: the character count of a script id's text form, which appendId reserves
// between two quotes.
constexpr std::string_view idLength = "00000000-0000-0000-0000-000000000000";

// Raises the same exception class and id that nlohmann uses for a wrong type, so callers handle
// these like the library's own errors.
[[noreturn]] void wrongType(std::string_view what, std::string_view expected, const json& actual)
{
    throw json::type_error::create(
        302, std::string(what) + ": type must be " + std::string(expected) + ", but is " + actual.type_name(), nullptr);
}

// Id 403 is the one nlohmann uses for a missing key.
[[noreturn]] void missing(std::string_view member)
{
    throw json::out_of_range::create(403, "key '" + std::string(member) + "' not found", nullptr);
}

void requireFinite(ScriptSyncDate date)
{
    // JSON has no form for these; writing null would silently turn the date
    // into an absent one, or make the document unreadable.
    if (!std::isfinite(date))
        throw json::out_of_range::create(406, "date is not a finite number", nullptr);
}

// Checks both map member names and `id` members; anything ScriptId::fromString rejects becomes
// other_error 590.
ScriptId idFromText(const std::string& text)
{
    const auto id = ScriptId::fromString(text);
    if (!id)
        throw json::other_error::create(590, "'" + text + "' is not a script id", nullptr);
    return *id;
}

// ---- writing: documents ----

json dateJson(ScriptSyncDate date)
{
    requireFinite(date);
    return json(static_cast<json::number_float_t>(date));
}

// ---- writing: text ----

void appendId(std::string& out, const ScriptId& id)
{
    // Writes the id in place rather than through a temporary string. For at = 10 the string grows
    // to 48 bytes: a quote at 10, the id at 11 to 46, a quote at 47. This relies on writeTo
    // filling exactly idLength.size() characters.
    const std::size_t at = out.size();
    out.resize(at + idLength.size() + 2);
    out[at] = '"';
    id.writeTo(out.data() + at + 1);
    out[at + idLength.size() + 1] = '"';
}

void appendDate(std::string& out, ScriptSyncDate date)
{
    requireFinite(date);
    JsonText::appendDouble(out, date);
}

template <typename Map>
void appendMap(std::string& out, const Map& map)
{
    // Members come out in map iteration order, which is the order readMap's insertion hint works
    // best with.
    out.push_back('{');
    bool first = true;
    for (const auto& [id, item] : map) {
        if (!first)
            out.push_back(',');
        first = false;
        appendId(out, id);
        out.push_back(':');
        ScriptSyncJson::encodeTo(out, item);
    }
    out.push_back('}');
}

// ---- reading ----

// Json is `const json` (copy texts out) or `json` (move them out).
template <typename Json>
using ObjectOf = std::conditional_t<std::is_const_v<Json>, const json::object_t, json::object_t>;

// Returns a const object reference for `const json`, so the readers below can only copy from it.
template <typename Json>
ObjectOf<Json>& requireObject(Json& j, std::string_view what)
{
    if (!j.is_object())
        wrongType(what, "object", j);
    return j.template get_ref<ObjectOf<Json>&>();
}

// A member that may be absent or null.
template <typename Json>
Json* optionalMember(ObjectOf<Json>& object, const char* name)
{
    // A null member is treated exactly like an absent one, so writers may emit null or leave the
    // member out.
    const auto found = object.find(name);
    if (found == object.end() || found->second.is_null())
        return nullptr;
    return &found->second;
}

template <typename Json>
Json& requiredMember(ObjectOf<Json>& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end())
        missing(name);
    return found->second;
}

template <typename Json>
std::string takeString(Json& j, const char* name)
{
    if (!j.is_string())
        wrongType(name, "string", j);
    if constexpr (std::is_const_v<Json>)
        return j.template get_ref<const std::string&>();
    else
        return std::move(j.template get_ref<std::string&>());
}

// Accepts integer as well as floating-point numbers; get<double> converts an integer such as 5 to
// 5.0.
ScriptSyncDate readDate(const json& j, const char* name)
{
    if (!j.is_number())
        wrongType(name, "number", j);
    // Text never holds one, but a document built in code may.
    const ScriptSyncDate date = j.get<double>();
    requireFinite(date);
    return date;
}

// A number above the int64 maximum parses as unsigned and is rejected with 406; a float such as
// 1.0 is neither unsigned nor integer and fails with a type error.
std::int64_t readInteger(const json& j, const char* name)
{
    if (j.is_number_unsigned()) {
        const auto value = j.get<json::number_unsigned_t>();
        if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            throw json::out_of_range::create(406, std::string(name) + ": integer out of range", nullptr);
        return static_cast<std::int64_t>(value);
    }
    if (!j.is_number_integer())
        wrongType(name, "integer", j);
    return j.get<std::int64_t>();
}

bool readBool(const json& j, const char* name)
{
    if (!j.is_boolean())
        wrongType(name, "boolean", j);
    return j.get<bool>();
}

// Members are checked in this fixed order, so when several are wrong, the first one reported is
// the earliest in this list. Member names that are not looked up here are never touched, which is
// why unknown members are ignored.
template <typename Json>
ScriptSyncValue readValue(Json& j)
{
    auto& object = requireObject(j, "script value");
    const ScriptId id = idFromText(takeString(requiredMember<Json>(object, "id"), "id"));
    std::string title = takeString(requiredMember<Json>(object, "title"), "title");
    std::string body = takeString(requiredMember<Json>(object, "body"), "body");
    const ScriptSyncDate modified = readDate(requiredMember<Json>(object, "modified"), "modified");
    std::optional<ScriptSyncDate> created;
    if (const Json* member = optionalMember<Json>(object, "created"))
        created = readDate(*member, "created");
    std::optional<std::int64_t> manualOrder;
    if (const Json* member = optionalMember<Json>(object, "manualOrder"))
        manualOrder = readInteger(*member, "manualOrder");
    const bool pinned = readBool(requiredMember<Json>(object, "pinned"), "pinned");
    const bool archived = readBool(requiredMember<Json>(object, "archived"), "archived");
    std::optional<ScriptSyncDate> deletedAt;
    if (const Json* member = optionalMember<Json>(object, "deletedAt"))
        deletedAt = readDate(*member, "deletedAt");
    return ScriptSyncValue(id, std::move(title), std::move(body), modified, created, manualOrder, pinned, archived,
                           deletedAt);
}

template <typename Json>
ScriptSyncEntry readEntry(Json& j)
{
    // Only `script` is looked up, so an object such as {"x":1} reads as a tombstone too.
    auto& object = requireObject(j, "script entry");
    if (Json* script = optionalMember<Json>(object, "script"))
        return ScriptSyncEntry(readValue(*script));
    return ScriptSyncEntry::tombstone();
}

template <typename Map, typename Json, typename ReadItem>
Map readMap(Json& j, ReadItem readItem)
{
    auto& object = requireObject(j, "map keyed by script id");
    Map map;
    for (auto& [name, item] : object) {
        const ScriptId id = idFromText(name);
        // emplace_hint inserts nothing when the id is already present, so an unchanged size marks
        // a duplicate; two names differing only in letter case become one id and are caught here.
        // The item has already been read, and for a movable document moved, before the duplicate
        // is rejected.
        const std::size_t before = map.size();
        // Canonical names arrive in id order, so the hint makes this constant time.
        map.emplace_hint(map.end(), id, readItem(item));
        if (map.size() == before)
            throw json::other_error::create(591, "script id " + id.toString() + " appears twice in one map", nullptr);
    }
    return map;
}

template <typename Json>
ScriptSyncValueMap readValueMap(Json& j)
{
    return readMap<ScriptSyncValueMap>(j, [](Json& item) { return readValue(item); });
}

template <typename Json>
ScriptSyncEntryMap readEntryMap(Json& j)
{
    return readMap<ScriptSyncEntryMap>(j, [](Json& item) { return readEntry(item); });
}

template <typename Json>
ScriptSyncPlan readPlan(Json& j)
{
    auto& object = requireObject(j, "sync plan");
    // All member references are taken before any map is read, so a missing member is reported
    // before any content error.
    Json& expectedLocal = requiredMember<Json>(object, "expectedLocal");
    Json& result = requiredMember<Json>(object, "result");
    Json& uploads = requiredMember<Json>(object, "uploads");
    Json& baseline = requiredMember<Json>(object, "baseline");
    const std::int64_t recoveredCount = readInteger(requiredMember<Json>(object, "recoveredCount"), "recoveredCount");
    return ScriptSyncPlan(readValueMap(expectedLocal), readValueMap(result), readEntryMap(uploads),
                          readEntryMap(baseline), recoveredCount);
}

} // namespace

namespace ScriptSyncJson {

json toJson(const ScriptSyncValue& value)
{
    // Absent optional fields are left out, never written as null. dateJson can throw out_of_range
    // 406 for a non-finite date.
    json j = json::object();
    j["id"] = value.id.toString();
    j["title"] = value.title.str();
    j["body"] = value.body.str();
    j["modified"] = dateJson(value.modified);
    if (value.created)
        j["created"] = dateJson(*value.created);
    if (value.manualOrder)
        j["manualOrder"] = static_cast<json::number_integer_t>(*value.manualOrder);
    j["pinned"] = value.pinned;
    j["archived"] = value.archived;
    if (value.deletedAt)
        j["deletedAt"] = dateJson(*value.deletedAt);
    return j;
}

json toJson(const ScriptSyncEntry& entry)
{
    json j = json::object();
    if (entry.script)
        j["script"] = toJson(*entry.script);
    return j;
}

json toJson(const ScriptSyncValueMap& map)
{
    json j = json::object();
    for (const auto& [id, value] : map)
        j[id.toString()] = toJson(value);
    return j;
}

json toJson(const ScriptSyncEntryMap& map)
{
    json j = json::object();
    for (const auto& [id, entry] : map)
        j[id.toString()] = toJson(entry);
    return j;
}

json toJson(const ScriptSyncPlan& plan)
{
    json j = json::object();
    j["expectedLocal"] = toJson(plan.expectedLocal());
    j["result"] = toJson(plan.result);
    j["uploads"] = toJson(plan.uploads);
    j["baseline"] = toJson(plan.baseline);
    // Written as a signed integer so that readInteger reads it back without an unsigned range
    // check.
    j["recoveredCount"] = static_cast<json::number_integer_t>(plan.recoveredCount);
    return j;
}

ScriptSyncValue valueFromJson(const json& j)
{
    return readValue(j);
}
// The named parameter is an lvalue of non-const json, so readValue is instantiated for `json` and
// moves the texts out of the caller's document.
ScriptSyncValue valueFromJson(json&& j)
{
    return readValue(j);
}
ScriptSyncEntry entryFromJson(const json& j)
{
    return readEntry(j);
}
ScriptSyncEntry entryFromJson(json&& j)
{
    return readEntry(j);
}
ScriptSyncValueMap valueMapFromJson(const json& j)
{
    return readValueMap(j);
}
ScriptSyncValueMap valueMapFromJson(json&& j)
{
    return readValueMap(j);
}
ScriptSyncEntryMap entryMapFromJson(const json& j)
{
    return readEntryMap(j);
}
ScriptSyncEntryMap entryMapFromJson(json&& j)
{
    return readEntryMap(j);
}
ScriptSyncPlan planFromJson(const json& j)
{
    return readPlan(j);
}
ScriptSyncPlan planFromJson(json&& j)
{
    return readPlan(j);
}

// Uses the same member names and omission rules as toJson. If appendDate throws partway through,
// `out` is left holding the text written up to that point.
void encodeTo(std::string& out, const ScriptSyncValue& value)
{
    out += "{\"id\":";
    appendId(out, value.id);
    out += ",\"title\":";
    JsonText::appendString(out, value.title.view());
    out += ",\"body\":";
    JsonText::appendString(out, value.body.view());
    out += ",\"modified\":";
    appendDate(out, value.modified);
    if (value.created) {
        out += ",\"created\":";
        appendDate(out, *value.created);
    }
    if (value.manualOrder) {
        out += ",\"manualOrder\":";
        out += std::to_string(*value.manualOrder);
    }
    out += value.pinned ? ",\"pinned\":true" : ",\"pinned\":false";
    out += value.archived ? ",\"archived\":true" : ",\"archived\":false";
    if (value.deletedAt) {
        out += ",\"deletedAt\":";
        appendDate(out, *value.deletedAt);
    }
    out.push_back('}');
}

void encodeTo(std::string& out, const ScriptSyncEntry& entry)
{
    // A tombstone is written as the empty object, which readEntry reads back as a tombstone.
    if (!entry.script) {
        out += "{}";
        return;
    }
    out += "{\"script\":";
    encodeTo(out, *entry.script);
    out.push_back('}');
}

void encodeTo(std::string& out, const ScriptSyncValueMap& map)
{
    appendMap(out, map);
}
void encodeTo(std::string& out, const ScriptSyncEntryMap& map)
{
    appendMap(out, map);
}

// Member order here is fixed; readPlan looks members up by name, so the order does not matter when
// reading.
void encodeTo(std::string& out, const ScriptSyncPlan& plan)
{
    out += "{\"expectedLocal\":";
    encodeTo(out, plan.expectedLocal());
    out += ",\"result\":";
    encodeTo(out, plan.result);
    out += ",\"uploads\":";
    encodeTo(out, plan.uploads);
    out += ",\"baseline\":";
    encodeTo(out, plan.baseline);
    out += ",\"recoveredCount\":";
    out += std::to_string(plan.recoveredCount);
    out.push_back('}');
}

namespace {

// Room for a map's document, so a large one is not copied as it grows.
std::size_t roughSize(const ScriptSyncValue& value)
{
    // Text sizes plus a fixed allowance. Escaping can make the real text longer, and then the
    // string simply grows. For a 10-byte title and a 1000-byte body, 1250 bytes are reserved.
    return value.title.size() + value.body.size() + 240;
}

std::size_t roughSize(const ScriptSyncEntry& entry)
{
    // A tombstone's text "{}" is exactly 2 bytes.
    return entry.script ? roughSize(*entry.script) + 12 : 2;
}

template <typename Map>
std::size_t roughMapSize(const Map& map)
{
    // The 2 covers the braces, and the 40 per item covers the quoted id, colon and comma. Two
    // values of 1250 each give 2 + 2 × 1290 = 2582.
    std::size_t size = 2;
    for (const auto& [id, item] : map)
        size += 40 + roughSize(item);
    return size;
}

std::size_t roughSize(const ScriptSyncValueMap& map)
{
    return roughMapSize(map);
}
std::size_t roughSize(const ScriptSyncEntryMap& map)
{
    return roughMapSize(map);
}

std::size_t roughSize(const ScriptSyncPlan& plan)
{
    // The 100 covers the five member names and recoveredCount.
    return 100 + roughSize(plan.expectedLocal()) + roughSize(plan.result) + roughSize(plan.uploads)
           + roughSize(plan.baseline);
}

template <typename T>
std::string encodeWhole(const T& item)
{
    // A single reservation up front, followed by one append pass.
    std::string out;
    out.reserve(roughSize(item));
    encodeTo(out, item);
    return out;
}

} // namespace

std::string encode(const ScriptSyncValue& value)
{
    return encodeWhole(value);
}
std::string encode(const ScriptSyncEntry& entry)
{
    return encodeWhole(entry);
}
std::string encode(const ScriptSyncValueMap& map)
{
    return encodeWhole(map);
}
std::string encode(const ScriptSyncEntryMap& map)
{
    return encodeWhole(map);
}
std::string encode(const ScriptSyncPlan& plan)
{
    return encodeWhole(plan);
}

ScriptSyncValue decodeValue(std::string_view text)
{
    // The text is parsed whole by JsonText and then read by the same strict readers that documents
    // go through.
    return valueFromJson(JsonText::parse(text));
}
ScriptSyncEntry decodeEntry(std::string_view text)
{
    return entryFromJson(JsonText::parse(text));
}
ScriptSyncValueMap decodeValueMap(std::string_view text)
{
    return valueMapFromJson(JsonText::parse(text));
}
ScriptSyncEntryMap decodeEntryMap(std::string_view text)
{
    return entryMapFromJson(JsonText::parse(text));
}
ScriptSyncPlan decodePlan(std::string_view text)
{
    return planFromJson(JsonText::parse(text));
}

} // namespace ScriptSyncJson

namespace nlohmann {

// Applies the same checks as a map member name or an `id` member: a non-string is reported as type
// error 302, and bad text as 590.
ScriptId adl_serializer<ScriptId>::from_json(const json& j)
{
    if (!j.is_string())
        wrongType("script id", "string", j);
    return idFromText(j.get_ref<const std::string&>());
}

void adl_serializer<ScriptId>::to_json(json& j, const ScriptId& id)
{
    // Uses the same text form as map member names and `id` members, so ids converted through
    // nlohmann match the rest of the format.
    j = id.toString();
}

} // namespace nlohmann
