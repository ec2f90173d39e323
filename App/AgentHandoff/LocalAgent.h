#pragma once

#include <QString>

#include <array>
#include <optional>

// The outside AI clients the MCP server can be handed to, in the order the
// client picker lists them. A client's display name is its identity.
enum class LocalAgent {
    codex,
    claude,
    cursor,
    capy,
    other,
};

namespace LocalAgents {

inline constexpr std::array<LocalAgent, 5> all{LocalAgent::codex, LocalAgent::claude, LocalAgent::cursor,
                                               LocalAgent::capy, LocalAgent::other};

QString displayName(LocalAgent agent);
// The client with exactly this display name (case-sensitive), none otherwise.
std::optional<LocalAgent> fromDisplayName(const QString& name);

} // namespace LocalAgents
