#include "ScriptRowCache.h"

#include "Script.h"
#include "WordCount.h"

#include <QByteArray>

ScriptRowCache::ScriptRowCache(QObject* parent)
    : QObject(parent)
{
}

ScriptRowCache::~ScriptRowCache() = default;

const ScriptRowCache::Entry& ScriptRowCache::entry(Script* script)
{
    auto found = slots_.find(script);
    if (found == slots_.end()) {
        found = slots_.insert(script, Slot());
        // The entry goes stale with the body; the script outlives the window's
        // views (its context keeps it), and the connection ends with the cache.
        connect(script, &Script::bodyChanged, this, [this, script] {
            auto slot = slots_.find(script);
            if (slot != slots_.end())
                slot->current = false;
        });
        connect(script, &QObject::destroyed, this, [this, script] { slots_.remove(script); });
    }
    if (!found->current) {
        found->entry = Entry{script->words(), preview(script->bodyUtf8())};
        found->current = true;
        ++measured_;
    }
    return found->entry;
}

QString ScriptRowCache::preview(std::string_view body)
{
    // The script keeps its count; the preview needs only the first words, so a
    // long text is looked at from its start until one more word begins.
    for (std::size_t length = 1024;; length *= 2) {
        const std::string_view start = body.substr(0, length);
        QByteArray preview;
        int words = 0;
        WordCount::forEachWord(start, [&](std::size_t begin, std::size_t end) {
            if (words++ < previewWords) {
                if (!preview.isEmpty())
                    preview.append(' ');
                preview.append(start.data() + begin, static_cast<qsizetype>(end - begin));
            }
        });
        if (words > previewWords || start.size() == body.size())
            return QString::fromUtf8(preview);
    }
}
