#include "Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

class SystemPasteboard : public Pasteboard {
public:
    bool setText(const QString& text) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        clipboard->clear();
        clipboard->setText(text);
        // The clipboard reports no failure; reading our own text back does.
        return clipboard->text() == text;
    }
};

} // namespace

Pasteboard::~Pasteboard() = default;

Pasteboard& Pasteboard::system()
{
    static SystemPasteboard pasteboard;
    return pasteboard;
}
