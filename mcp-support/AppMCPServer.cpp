#include "AppMCPServer.h"

#include "MCPInstallation.h"
#include "MCPProtocolError.h"
#include "MCPServer.h"
#include "NativeOperationExecutor.h"
#include "StdioTransport.h"

#include <signal.h>
#include <unistd.h>

namespace AppMCPServer {

const std::string& instructions()
{
    static const std::string text = "Control only this installed app through its named MCP tools. "
                                    "Start with app_status and discovery. "
                                    "Use stable returned IDs. "
                                    "Ask before destructive actions or installing updates. "
                                    "Never read or edit the app's database, preferences or credentials directly.";
    return text;
}

void run(int argc, char** argv, const std::string& name, const std::string& bundleIdentifier,
         const std::string& cliName, std::vector<MCPToolDefinition> tools)
{
    const std::string ownPath = argc > 0 && argv[0] ? argv[0] : "";
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);

    const MCPInstallation installation = MCPInstallation::check(ownPath, std::move(words), bundleIdentifier, cliName);
    if (installation.handOverTo) {
        // Nothing has started yet: no thread, no changed descriptor, no signal setting,
        // so the bundle's own server begins exactly as if the client had started it.
        std::string program = installation.handOverTo->string();
        char* const arguments[] = {program.data(), nullptr};
        ::execv(program.c_str(), arguments);
        throw MCPProtocolError::internalError("Could not start the installed app's MCP helper.");
    }

    // A client that goes away must not kill the server in the middle of a write.
    ::signal(SIGPIPE, SIG_IGN);

    NativeOperationExecutor executor(installation.bundle, cliName);
    StdioTransport transport(STDIN_FILENO, STDOUT_FILENO);
    MCPServer server({name, installation.version, instructions()}, std::move(tools), executor, transport);
    transport.start();
    transport.readUntilEnd([&server](std::string_view line) { server.handleLine(line); });

    // The conversation is over: the answers already made still go out while the
    // client takes them; a call still running is abandoned, its `qly` left to
    // finish on its own.
    transport.finishWriting(std::chrono::seconds(1));
    transport.restore();
    ::_exit(0);
}

} // namespace AppMCPServer
