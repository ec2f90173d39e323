#include "MCPInstallation.h"

#include "MCPProtocolError.h"
#include "Paths.h"
#include "PropertyList.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const refusal = "Use the MCP server bundled with the matching installed app.";

// An absolute path with every symbolic link of its existing part resolved.
fs::path resolved(const fs::path& path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        return path;
    fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute : canonical;
}

// "." and ".." removed and no trailing separator, as a path typed by a user is meant.
fs::path standardised(const fs::path& path)
{
    std::error_code error;
    fs::path normal = fs::absolute(path, error).lexically_normal();
    if (error)
        normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

bool isExecutableFile(const fs::path& path)
{
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

MCPInstallation MCPInstallation::check(std::string_view ownPath, std::vector<std::string> words,
                                       std::string_view bundleIdentifier, std::string_view cliName)
{
    const fs::path self = resolved(Paths::startedProgram(ownPath));
    fs::path bundle = self.parent_path().parent_path().parent_path();
    if (words.size() >= 2 && words[0] == "--app") {
        bundle = resolved(standardised(words[1]));
        words.erase(words.begin(), words.begin() + 2);
    }

    if (!words.empty() || bundle.extension() != ".app")
        throw MCPProtocolError::invalidRequest(refusal);
    std::error_code error;
    if (!fs::is_directory(bundle, error))
        throw MCPProtocolError::invalidRequest(refusal);
    const auto info = PropertyList::read(bundle / "Contents" / "Info.plist");
    const PropertyList::Value* root = std::get_if<PropertyList::Value>(&info);
    const std::optional<std::string> identifier = root ? PropertyList::string(*root, "CFBundleIdentifier")
                                                       : std::nullopt;
    const bool matches = identifier
                         && (*identifier == bundleIdentifier
                             || (cliName == "halvard" && *identifier == std::string(bundleIdentifier) + ".sandbox"));
    if (!matches)
        throw MCPProtocolError::invalidRequest(refusal);

    MCPInstallation installation;
    installation.bundle = bundle;
    installation.version = PropertyList::string(*root, "CFBundleShortVersionString").value_or("1.0");

    const fs::path bundleServer = resolved(bundle / "Contents" / "Helpers" / (std::string(cliName) + "-mcp"));
    if (bundleServer.string() != self.string()) {
        if (!isExecutableFile(bundleServer))
            throw MCPProtocolError::invalidRequest(
                "The matching app's MCP helper is missing. Reinstall an MCP-enabled release.");
        installation.handOverTo = bundleServer;
    }
    return installation;
}
