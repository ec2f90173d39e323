#pragma once

// Values of the outside MCP clients and of our publisher that the hand-off
// writes into links and the desktop extension's manifest, kept together so a
// client that moves its setup page is one edit.
namespace AgentHandoffConstants {

// Opens the settings of the Codex / ChatGPT desktop application.
inline constexpr const char* codexSettingsLink = "codex://settings";
// Cursor's deep link that installs an MCP server: scheme, host and path.
inline constexpr const char* cursorScheme = "cursor";
inline constexpr const char* cursorHost = "anysphere.cursor-deeplink";
inline constexpr const char* cursorInstallPath = "/mcp/install";
// Capy's documentation of its MCP integration.
inline constexpr const char* capyMcpPage = "https://capy.ai/docs/mcp";

// The desktop extension's "author".
inline constexpr const char* authorName = "Corvane";
inline constexpr const char* authorUrl = "https://corvane.dev";

} // namespace AgentHandoffConstants
