#pragma once

#include "LocalAgent.h"

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

class Pasteboard;
class Workspace;

// Hands the application's MCP server to outside AI clients without the user
// typing a path: the standard client configuration on the clipboard, the
// client's own setup link, and for Claude Desktop a desktop extension (a
// ".mcpb" archive with a copy of the server and its manifest) handed to the
// desktop to open. `executable` is always the application folder's
// Contents/Helpers/qly; the server is "qly-mcp" beside it. Stateless; main
// thread; every operation is synchronous.
namespace AgentHandoff {

// A failure with the sentence to show the user (what()).
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline const QString serverMissingMessage = QStringLiteral(
    "The bundled MCP server is missing. Install a release that includes MCP support.");
inline const QString copyFailedMessage = QStringLiteral("Could not copy the MCP configuration. Try again.");
inline const QString extensionFailedMessage = QStringLiteral("The Claude extension could not be created.");

// The licence notices of the components the application ships, inside its
// folder; a desktop extension carries a copy as THIRD-PARTY-LICENSES.txt.
inline const std::filesystem::path noticeSource = "Contents/Resources/MCP-Third-Party-Licenses.txt";

// Contents/Helpers/qly-mcp beside `executable`.
std::filesystem::path serverExecutable(const std::filesystem::path& executable);
// The application folder three levels above `executable`, without a trailing "/".
std::filesystem::path applicationBundle(const std::filesystem::path& executable);
// "quillory" for a client named exactly "qly", "halvard" for any other name.
std::string serverName(const std::filesystem::path& executable);

// The MCP client configuration: {"mcpServers": {<name>: {"args": [], "command":
// <server>}}}, one member a line, keys sorted, "/" as is.
QString configuration(const std::filesystem::path& executable);
// Puts `text` on the clipboard; throws ConnectionError when it refuses.
void copy(const QString& text, Pasteboard& pasteboard);
// The client's setup link: none for Claude Desktop and other clients.
std::optional<QUrl> setupURL(LocalAgent agent, const std::filesystem::path& executable);
// Connects `agent` and returns the feedback line. Throws ConnectionError, or
// DurableFile::Error for a file that could not be made; a missing or
// non-executable server throws before anything is copied, built or opened.
QString connect(LocalAgent agent, const QString& appName, const std::filesystem::path& executable,
                const std::filesystem::path& directory, Pasteboard& pasteboard, Workspace& workspace);
// Builds "<directory>/<UUID>/qly.mcpb" in a new private build folder and
// returns its path. Throws as connect does.
std::filesystem::path desktopExtension(const QString& appName, const std::filesystem::path& executable,
                                       const std::filesystem::path& directory);
// The extension's manifest.json.
nlohmann::json extensionManifest(const QString& appName, const std::filesystem::path& executable);

} // namespace AgentHandoff
