#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where an MCP server copy runs from and which application bundle it serves: the
// bundle three levels above its own resolved path, or the one named by
// "--app PATH" (a desktop extension's copy). Only the matching application's own
// server serves; any other copy hands over to it.
struct MCPInstallation {
    // The verified application bundle.
    std::filesystem::path bundle;
    // The bundle's "CFBundleShortVersionString", or "1.0" without one.
    std::string version;
    // The bundle's own server, when this copy is another file and must hand over.
    std::optional<std::filesystem::path> handOverTo;

    // `ownPath` is the first process argument as given (a bare name stands for
    // the program the system started); `words` are the others.
    // Throws MCPProtocolError (invalid request) when the server must not serve.
    static MCPInstallation check(std::string_view ownPath, std::vector<std::string> words,
                                 std::string_view bundleIdentifier, std::string_view cliName);
};
