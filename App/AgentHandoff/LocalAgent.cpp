#include "LocalAgent.h"

namespace LocalAgents {

QString displayName(LocalAgent agent)
{
    switch (agent) {
    case LocalAgent::codex:
        return QStringLiteral("Codex / ChatGPT desktop");
    case LocalAgent::claude:
        return QStringLiteral("Claude Desktop");
    case LocalAgent::cursor:
        return QStringLiteral("Cursor");
    case LocalAgent::capy:
        return QStringLiteral("Capy");
    case LocalAgent::other:
        return QStringLiteral("Other MCP client");
    }
    return {};
}

std::optional<LocalAgent> fromDisplayName(const QString& name)
{
    for (LocalAgent agent : all) {
        if (displayName(agent) == name)
            return agent;
    }
    return std::nullopt;
}

} // namespace LocalAgents
