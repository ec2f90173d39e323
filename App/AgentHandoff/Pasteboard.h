#pragma once

#include <QString>

// The desktop's clipboard as the MCP hand-off uses it: replace its contents by
// plain text. The system clipboard in the application; tests keep one in memory.
class Pasteboard {
public:
    virtual ~Pasteboard();
    // Clears the clipboard and puts `text` on it; false when it did not take it.
    virtual bool setText(const QString& text) = 0;

    // The application's clipboard (QClipboard).
    static Pasteboard& system();
};
