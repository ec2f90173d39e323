#pragma once

#include <QUrl>

#include <filesystem>

// The desktop's handlers as the MCP hand-off uses them: open a link or a file
// with the program the desktop assigns to it, and show a file in the file
// manager. The desktop's own tools in the application; tests write down what they were asked.
class Workspace {
public:
    virtual ~Workspace();
    // True once a program took the link; false when none could.
    virtual bool open(const QUrl& url) = 0;
    // Shows `file` selected in a file manager window, or at least its folder.
    virtual bool reveal(const std::filesystem::path& file) = 0;

    // xdg-open, judged by its exit status, and the file manager over D-Bus.
    static Workspace& system();
};
