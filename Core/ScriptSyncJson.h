#pragma once

#include "ScriptSyncTypes.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// The JSON form of the sync values, used by every file and by the cloud
// manifest that hold them.
//
// - A value is an object of its field names; `created`, `manualOrder` and
//   `deletedAt` are left out when absent (never null). Dates are numbers of
//   seconds, written with the shortest digits that read back to the same double.
// - An entry is {"script": value}; a tombstone is {}.
// - A plan is an object with all of `expectedLocal`, `result`, `uploads`,
//   `baseline` and `recoveredCount`.
// - A map keyed by script id is one JSON object whose member names are the
//   ids' upper-case text forms. This is the only layout any reader or writer
//   uses.
//
// Reading is strict: a missing required member, a member of the wrong type, a
// member name that is not a script id, or a map that names one script twice
// (in any letter case) fails the whole document. Members with other names are
// ignored; a null optional member reads as absent, a missing or null `script`
// as a tombstone. Every failure is a nlohmann::json::exception.
//
// Whole documents go through the fast text layer (JsonText), which also
// rejects an object that names a member twice.
namespace ScriptSyncJson {

nlohmann::json toJson(const ScriptSyncValue& value);
nlohmann::json toJson(const ScriptSyncEntry& entry);
nlohmann::json toJson(const ScriptSyncValueMap& map);
nlohmann::json toJson(const ScriptSyncEntryMap& map);
nlohmann::json toJson(const ScriptSyncPlan& plan);

// The rvalue forms move the texts out of the document instead of copying them.
ScriptSyncValue valueFromJson(const nlohmann::json& json);
ScriptSyncValue valueFromJson(nlohmann::json&& json);
ScriptSyncEntry entryFromJson(const nlohmann::json& json);
ScriptSyncEntry entryFromJson(nlohmann::json&& json);
ScriptSyncValueMap valueMapFromJson(const nlohmann::json& json);
ScriptSyncValueMap valueMapFromJson(nlohmann::json&& json);
ScriptSyncEntryMap entryMapFromJson(const nlohmann::json& json);
ScriptSyncEntryMap entryMapFromJson(nlohmann::json&& json);
ScriptSyncPlan planFromJson(const nlohmann::json& json);
ScriptSyncPlan planFromJson(nlohmann::json&& json);

// Compact JSON text, written directly without building a document.
std::string encode(const ScriptSyncValue& value);
std::string encode(const ScriptSyncEntry& entry);
std::string encode(const ScriptSyncValueMap& map);
std::string encode(const ScriptSyncEntryMap& map);
std::string encode(const ScriptSyncPlan& plan);
// Appending forms, for documents that wrap these values.
void encodeTo(std::string& out, const ScriptSyncValue& value);
void encodeTo(std::string& out, const ScriptSyncEntry& entry);
void encodeTo(std::string& out, const ScriptSyncValueMap& map);
void encodeTo(std::string& out, const ScriptSyncEntryMap& map);
void encodeTo(std::string& out, const ScriptSyncPlan& plan);

ScriptSyncValue decodeValue(std::string_view text);
ScriptSyncEntry decodeEntry(std::string_view text);
ScriptSyncValueMap decodeValueMap(std::string_view text);
ScriptSyncEntryMap decodeEntryMap(std::string_view text);
ScriptSyncPlan decodePlan(std::string_view text);

} // namespace ScriptSyncJson

// So that nlohmann's own conversions (json j = map; j.get<ScriptSyncPlan>())
// use the same form, and a map keyed by script id never falls back to
// nlohmann's array-of-pairs layout.
namespace nlohmann {

template <>
struct adl_serializer<ScriptId> {
    static ScriptId from_json(const json& j);
    static void to_json(json& j, const ScriptId& id);
};

template <>
struct adl_serializer<ScriptSyncValue> {
    static ScriptSyncValue from_json(const json& j) { return ScriptSyncJson::valueFromJson(j); }
    static void to_json(json& j, const ScriptSyncValue& value) { j = ScriptSyncJson::toJson(value); }
};

template <>
struct adl_serializer<ScriptSyncEntry> {
    static ScriptSyncEntry from_json(const json& j) { return ScriptSyncJson::entryFromJson(j); }
    static void to_json(json& j, const ScriptSyncEntry& entry) { j = ScriptSyncJson::toJson(entry); }
};

template <>
struct adl_serializer<ScriptSyncValueMap> {
    static ScriptSyncValueMap from_json(const json& j) { return ScriptSyncJson::valueMapFromJson(j); }
    static void to_json(json& j, const ScriptSyncValueMap& map) { j = ScriptSyncJson::toJson(map); }
};

template <>
struct adl_serializer<ScriptSyncEntryMap> {
    static ScriptSyncEntryMap from_json(const json& j) { return ScriptSyncJson::entryMapFromJson(j); }
    static void to_json(json& j, const ScriptSyncEntryMap& map) { j = ScriptSyncJson::toJson(map); }
};

template <>
struct adl_serializer<ScriptSyncPlan> {
    static ScriptSyncPlan from_json(const json& j) { return ScriptSyncJson::planFromJson(j); }
    static void to_json(json& j, const ScriptSyncPlan& plan) { j = ScriptSyncJson::toJson(plan); }
};

} // namespace nlohmann
