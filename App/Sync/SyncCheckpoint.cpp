#include "SyncCheckpoint.h"

#include "JsonText.h"
#include "ScriptSyncJson.h"

#include <cmath>

using json = nlohmann::json;

namespace {

json& member(json& object, const char* name)
{
    auto found = object.find(name);
    if (found == object.end())
        throw json::out_of_range::create(403, std::string("key '") + name + "' not found", nullptr);
    return *found;
}

// An optional member: absent and null both read as none.
json* optionalMember(json& object, const char* name)
{
    auto found = object.find(name);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

json& requireType(json& value, bool ok, const char* name)
{
    if (!ok)
        throw json::type_error::create(302, std::string(name) + " has the wrong type", nullptr);
    return value;
}

std::int64_t integer(json& value, const char* name)
{
    requireType(value, value.is_number_integer(), name);
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw json::out_of_range::create(406, std::string(name) + " is out of range", nullptr);
    return value.get<std::int64_t>();
}

json parseObject(std::string_view text)
{
    json document = JsonText::parse(text);
    requireType(document, document.is_object(), "document");
    return document;
}

void appendMember(std::string& out, bool& first, std::string_view name)
{
    out += first ? "" : ",";
    first = false;
    JsonText::appendString(out, name);
    out += ':';
}

} // namespace

namespace SyncDocuments {

namespace {

// A map keyed by script id, as ScriptSyncJson writes one, an entry at a time.
template <typename Map>
void encodeMap(std::string& out, const Map& map, const std::function<void()>& spill)
{
    out += '{';
    bool first = true;
    char id[36];
    for (const auto& [key, item] : map) {
        out += first ? "\"" : ",\"";
        first = false;
        key.writeTo(id);
        out.append(id, sizeof id);
        out += "\":";
        ScriptSyncJson::encodeTo(out, item);
        spill();
    }
    out += '}';
}

void encodePlan(std::string& out, const ScriptSyncPlan& plan, const std::function<void()>& spill)
{
    out += "{\"expectedLocal\":";
    encodeMap(out, plan.expectedLocal(), spill);
    out += ",\"result\":";
    encodeMap(out, plan.result, spill);
    out += ",\"uploads\":";
    encodeMap(out, plan.uploads, spill);
    out += ",\"baseline\":";
    encodeMap(out, plan.baseline, spill);
    out += ",\"recoveredCount\":";
    out += std::to_string(plan.recoveredCount);
    out += '}';
}

} // namespace

void encodeTo(std::string& out, const SyncCheckpoint& checkpoint, const std::function<void()>& spill)
{
    out += '{';
    bool first = true;
    appendMember(out, first, "version");
    out += std::to_string(checkpoint.version);
    appendMember(out, first, "enabled");
    out += checkpoint.enabled ? "true" : "false";
    if (checkpoint.account) {
        appendMember(out, first, "account");
        JsonText::appendString(out, *checkpoint.account);
    }
    appendMember(out, first, "baseline");
    encodeMap(out, checkpoint.baseline, spill);
    if (checkpoint.pending) {
        appendMember(out, first, "pending");
        out += "{\"remoteBefore\":";
        encodeMap(out, checkpoint.pending->remoteBefore, spill);
        out += ",\"plan\":";
        encodePlan(out, checkpoint.pending->plan, spill);
        out += '}';
    }
    if (checkpoint.recoveryRequired) {
        appendMember(out, first, "recoveryRequired");
        out += *checkpoint.recoveryRequired ? "true" : "false";
    }
    if (checkpoint.recoveryCopies) {
        appendMember(out, first, "recoveryCopies");
        encodeMap(out, *checkpoint.recoveryCopies, spill);
    }
    if (checkpoint.lastSync) {
        appendMember(out, first, "lastSync");
        JsonText::appendDouble(out, *checkpoint.lastSync);
    }
    out += '}';
}

std::string encode(const SyncCheckpoint& checkpoint)
{
    std::string out;
    encodeTo(out, checkpoint, [] {});
    return out;
}

SyncCheckpoint decodeCheckpoint(std::string_view text)
{
    json document = parseObject(text);
    SyncCheckpoint checkpoint;
    checkpoint.version = integer(member(document, "version"), "version");
    json& enabled = member(document, "enabled");
    checkpoint.enabled = requireType(enabled, enabled.is_boolean(), "enabled").get<bool>();
    checkpoint.baseline = ScriptSyncJson::entryMapFromJson(std::move(member(document, "baseline")));
    if (json* account = optionalMember(document, "account"))
        checkpoint.account = requireType(*account, account->is_string(), "account").get<std::string>();
    if (json* pending = optionalMember(document, "pending")) {
        requireType(*pending, pending->is_object(), "pending");
        ScriptSyncEntryMap remoteBefore = ScriptSyncJson::entryMapFromJson(std::move(member(*pending, "remoteBefore")));
        ScriptSyncPlan plan = ScriptSyncJson::planFromJson(std::move(member(*pending, "plan")));
        checkpoint.pending = SyncPending{std::move(remoteBefore), std::move(plan)};
    }
    if (json* required = optionalMember(document, "recoveryRequired"))
        checkpoint.recoveryRequired = requireType(*required, required->is_boolean(), "recoveryRequired").get<bool>();
    if (json* copies = optionalMember(document, "recoveryCopies"))
        checkpoint.recoveryCopies = ScriptSyncJson::valueMapFromJson(std::move(*copies));
    if (json* lastSync = optionalMember(document, "lastSync")) {
        requireType(*lastSync, lastSync->is_number(), "lastSync");
        const double seconds = lastSync->get<double>();
        if (!std::isfinite(seconds))
            throw json::out_of_range::create(406, "lastSync is not a finite number", nullptr);
        checkpoint.lastSync = seconds;
    }
    return checkpoint;
}

void encodeManifestTo(std::string& out, std::int64_t version, const ScriptSyncEntryMap& entries,
                      const std::function<void()>& spill)
{
    out += "{\"version\":" + std::to_string(version) + ",\"entries\":";
    encodeMap(out, entries, spill);
    out += '}';
}

std::string encode(const SyncManifest& manifest)
{
    std::string out;
    encodeManifestTo(out, manifest.version, manifest.entries, [] {});
    return out;
}

SyncManifest decodeManifest(std::string_view text)
{
    json document = parseObject(text);
    SyncManifest manifest;
    manifest.version = integer(member(document, "version"), "version");
    if (manifest.version != 1)
        return manifest;
    manifest.entries = ScriptSyncJson::entryMapFromJson(std::move(member(document, "entries")));
    return manifest;
}

} // namespace SyncDocuments
