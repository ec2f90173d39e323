// qly-mcp: Quillory's MCP server, started by AI clients from the application's
// Contents/Helpers (or as a desktop extension's copy with --app PATH).

#include "AppMCPServer.h"
#include "MCPProtocolError.h"
#include "QuilloryMCP.h"

#include <unistd.h>

#include <exception>
#include <string>

namespace {

// Start-up failures reach the user only through the client's log of standard error.
int refuse(const std::string& line)
{
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        AppMCPServer::run(argc, argv, "Quillory", "dev.corvane.quillory", "qly", QuilloryMCP::tools());
    } catch (const MCPProtocolError& error) {
        return refuse("[" + std::to_string(error.code()) + "] " + error.message());
    } catch (const std::exception& error) {
        return refuse(error.what());
    }
    return 0;
}
