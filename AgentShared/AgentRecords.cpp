#include "AgentRecords.h"

#include "AgentJson.h"

#include <limits>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The object behind `text`, or none when it does not parse or is not an object.
std::optional<json> object(std::string_view text)
{
    try {
        json value = AgentJson::parse(text);
        if (!value.is_object())
            return std::nullopt;
        return value;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

const json* member(const json& object, const char* name)
{
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const json& object, const char* name)
{
    const json* value = member(object, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// A JSON integer that fits `Integer`. A number written with a fraction or an
// exponent is not an integer here, even when its value is whole.
template <typename Integer>
std::optional<Integer> integerMember(const json& object, const char* name)
{
    const json* value = member(object, name);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
            return std::nullopt;
        return static_cast<Integer>(number);
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number < std::numeric_limits<Integer>::min() || number > std::numeric_limits<Integer>::max())
            return std::nullopt;
        return static_cast<Integer>(number);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> encode(const AgentConnection& record)
{
    ordered_json value = ordered_json::object();
    value["version"] = record.version;
    value["processID"] = record.processID;
    value["appPath"] = record.appPath;
    value["token"] = record.token;
    return AgentJson::write(value);
}

std::optional<std::string> encode(const AgentRequest& record)
{
    ordered_json value = ordered_json::object();
    value["token"] = record.token;
    value["arguments"] = record.arguments;
    return AgentJson::write(value);
}

std::optional<std::string> encode(const AgentResponse& record)
{
    ordered_json value = ordered_json::object();
    value["ok"] = record.ok;
    value["output"] = record.output;
    return AgentJson::write(value);
}

std::optional<AgentConnection> decodeConnection(std::string_view text)
{
    const auto value = object(text);
    if (!value)
        return std::nullopt;
    const auto version = integerMember<std::int64_t>(*value, "version");
    const auto processID = integerMember<std::int32_t>(*value, "processID");
    auto appPath = stringMember(*value, "appPath");
    auto token = stringMember(*value, "token");
    if (!version || !processID || !appPath || !token)
        return std::nullopt;
    return AgentConnection{*version, *processID, std::move(*appPath), std::move(*token)};
}

std::optional<AgentRequest> decodeRequest(std::string_view text)
{
    const auto value = object(text);
    if (!value)
        return std::nullopt;
    auto token = stringMember(*value, "token");
    const json* arguments = member(*value, "arguments");
    if (!token || !arguments || !arguments->is_array())
        return std::nullopt;
    AgentRequest request{std::move(*token), {}};
    request.arguments.reserve(arguments->size());
    for (const json& word : *arguments) {
        if (!word.is_string())
            return std::nullopt;
        request.arguments.push_back(word.get<std::string>());
    }
    return request;
}

std::optional<AgentResponse> decodeResponse(std::string_view text)
{
    const auto value = object(text);
    if (!value)
        return std::nullopt;
    const json* ok = member(*value, "ok");
    auto output = stringMember(*value, "output");
    if (!ok || !ok->is_boolean() || !output)
        return std::nullopt;
    return AgentResponse{ok->get<bool>(), std::move(*output)};
}

namespace AgentCommand {

AgentResponse failure(std::string_view message)
{
    json reply = json::object();
    reply["error"] = std::string(message);
    return AgentResponse{false, AgentJson::reply(reply)};
}

} // namespace AgentCommand
