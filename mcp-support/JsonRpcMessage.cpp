#include "JsonRpcMessage.h"

#include "JsonText.h"
#include "ScriptId.h"

#include <algorithm>

using nlohmann::json;

namespace JsonRpcMessage {

namespace {

bool speaksVersionTwo(const json& message)
{
    if (!message.is_object())
        return false;
    const auto version = message.find("jsonrpc");
    return version != message.end() && *version == "2.0";
}

bool hasMethod(const json& message)
{
    const auto method = message.find("method");
    return method != message.end() && method->is_string();
}

bool hasRequestId(const json& message)
{
    const auto id = message.find("id");
    return id != message.end() && isId(*id);
}

bool isBatchItem(const json& item)
{
    if (!item.is_object())
        return false;
    return item.contains("id") ? isRequest(item) : isNotification(item);
}

} // namespace

std::optional<json> parse(std::string_view line)
{
    // Strict and bounded: a member named twice or nesting deeper than 512 levels makes
    // no message, and a 1 MB script text parses several times faster than with the
    // general parser.
    try {
        return JsonText::parse(line);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

bool isId(const json& value)
{
    return value.is_string() || value.is_number_integer();
}

bool isRequest(const json& message)
{
    return speaksVersionTwo(message) && hasRequestId(message) && hasMethod(message);
}

bool isNotification(const json& message)
{
    return speaksVersionTwo(message) && hasMethod(message);
}

bool isResponse(const json& message)
{
    return speaksVersionTwo(message) && hasRequestId(message)
           && (message.contains("result") || message.contains("error"));
}

Kind classify(const json& message)
{
    if (message.is_array())
        return std::all_of(message.begin(), message.end(), isBatchItem) ? Kind::batch : Kind::unrecognised;
    if (isResponse(message))
        return Kind::response;
    if (isRequest(message))
        return Kind::request;
    if (isNotification(message))
        return Kind::notification;
    return Kind::unrecognised;
}

json idForUnrecognised(const std::optional<json>& message)
{
    if (message && message->is_object()) {
        const auto id = message->find("id");
        if (id != message->end() && isId(*id))
            return *id;
    }
    return freshId();
}

json freshId()
{
    return ScriptId::random().toString();
}

json result(const json& id, json result)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json error(const json& id, const MCPProtocolError& error)
{
    json body = {{"code", error.code()}, {"message", error.message()}};
    if (error.detail())
        body["data"] = {{"detail", *error.detail()}};
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(body)}};
}

std::string text(const json& message)
{
    // Our writer sizes the output for a long string at once (a reply of 2 MB is
    // copied once, not regrown in small steps); it writes what nlohmann would.
    std::string out;
    try {
        JsonText::dumpTo(out, message);
        return out;
    } catch (const json::exception&) {
        // Invalid UTF-8 cannot come from parsed input; a system description that
        // holds some (a path in another encoding) is repaired rather than lost.
        return message.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

} // namespace JsonRpcMessage
