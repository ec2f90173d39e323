#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <string_view>

class Script;

// What a row and the editor show of a script's text, worked out once per body:
// its word count (the one the script keeps) and its preview (the first twelve
// words joined by single spaces). An entry is made the first time it is asked for
// and made again only after that script's body changes, so painting never counts
// words. One per library window. Main thread only.
class ScriptRowCache : public QObject {
    Q_OBJECT

public:
    struct Entry {
        std::int64_t words = 0;
        QString preview;
    };

    static constexpr int previewWords = 12;

    explicit ScriptRowCache(QObject* parent = nullptr);
    ~ScriptRowCache() override;

    const Entry& entry(Script* script);

    // The first twelve words of `body` joined by single spaces.
    static QString preview(std::string_view body);

    // How many entries have been worked out (for tests and benchmarks).
    std::int64_t measured() const { return measured_; }

private:
    struct Slot {
        Entry entry;
        bool current = false;
    };

    QHash<const Script*, Slot> slots_;
    std::int64_t measured_ = 0;
};
