// Builds the desktop extension the AI-connections section hands to Claude Desktop, for
// the built application folder, and prints the archive's path:
//   mcpb_stage APPLICATION_FOLDER DIRECTORY
// The extension is made exactly as the section makes it: same name, same client path.

#include "AgentHandoff.h"
#include "QuilloryAgentSettingsView.h"

#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: mcpb_stage APPLICATION_FOLDER DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path executable = std::filesystem::path(argv[1]) / "Contents" / "Helpers" / "qly";
    try {
        std::cout << AgentHandoff::desktopExtension(QuilloryAgentSettingsView::appName, executable, argv[2]).string()
                  << '\n';
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
