#pragma once

#include "LibraryOrder.h"
#include "LibraryText.h"

#include <QByteArray>
#include <QCollator>
#include <QCollatorSortKey>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

class Script;
class ScriptContext;

// What a library index has computed since it was made; an edit of one script
// renews that script's keys alone.
struct LibraryStatistics {
    std::int64_t entriesRead = 0;
    std::int64_t titleKeysMade = 0;
    // Search forms kept (of titles and bodies).
    std::int64_t searchFormsMade = 0;
    std::int64_t textsSearched = 0;
    // Bodies looked through for a search without a kept form.
    std::int64_t bodiesLookedThrough = 0;
    std::int64_t fullSorts = 0;
    std::int64_t titleRankings = 0;
};

// The library's view of the store's scripts: each script's order keys, title
// collation key and search forms, kept per script and renewed only for the
// scripts that change, and the two lists the window shows from them: `ordered`
// (one section in library order) and `filtered` (those that match the search).
// Lists are worked out when read, so every change is visible at the next read.
// Main thread only.
class LibraryIndex {
public:
    LibraryIndex(ScriptContext& context, const QLocale& locale);
    ~LibraryIndex();
    LibraryIndex(const LibraryIndex&) = delete;
    LibraryIndex& operator=(const LibraryIndex&) = delete;

    // Reads the store's scripts. Throws objectstore::StoreError when the store
    // cannot be read; until a load succeeds the index holds no scripts.
    void load();
    bool loaded() const { return loaded_; }

    // The set of scripts changed: the index fetches it again at the next read.
    void scriptsChanged();
    // A field of `script` was written: its keys are read again at the next read.
    void scriptEdited(Script* script);

    void setSection(const QString& section);
    void setSortMode(const QString& sortMode);
    // The search text as typed.
    void setQuery(const QString& query);

    // Makes the search forms that are missing, for at most about `budget`, so a
    // later search need not. True when every script has its forms. A search does
    // not wait for them: a body without its form is looked through as it is.
    bool prepareSearch(std::chrono::steady_clock::duration budget);

    // Every script of the store, in the store's order.
    const std::vector<Script*>& scripts();
    const QList<Script*>& ordered();
    const QList<Script*>& filtered();
    // Grows each time the sequence of ids in `filtered` changes.
    std::uint64_t sequenceVersion();
    // The ids of `filtered`, in its order.
    const std::vector<ScriptId>& filteredIds();
    // Position of `script` in `filtered`, or -1.
    qsizetype shownAt(const Script* script);
    // The script with this id, or null. With several (unsaved duplicates), the
    // first in the store's order.
    Script* find(const QUuid& id);

    const LibraryStatistics& statistics() const { return statistics_; }

private:
    struct Entry;

    void settle();
    void adopt(std::vector<Script*> all);
    Entry* newEntry(Script* script);
    void readEntry(Entry& entry);
    void makeTitleForm(Entry& entry);
    bool inSection(const Entry& entry) const;
    bool placeDepends(const LibraryOrderKey& before, bool archivedBefore, const Entry& entry, bool titleChanged) const;
    const QString& title(Entry& entry);
    void ensureTitleKey(Entry& entry);
    void rankTitles();
    void renumberRanks();
    bool matches(Entry& entry);
    // Works out which of `entries` match the current search, reading the bodies
    // that have no kept form together.
    void matchAll(const std::vector<Entry*>& entries);
    void sortAll();
    void reposition(const std::vector<Entry*>& moved);
    void rebuildFiltered();
    bool precedes(const Entry* a, const Entry* b) const;

    ScriptContext& context_;
    QLocale locale_;
    QCollator collator_;
    bool loaded_ = false;

    // Entries live in `storage_` and are reused through `spare_` when scripts go.
    std::deque<Entry> storage_;
    std::vector<Entry*> spare_;
    std::unordered_map<const Script*, Entry*> entries_;
    // The store's scripts and their entries, in the store's order.
    std::vector<Script*> scripts_;
    std::vector<Entry*> all_;
    std::uint64_t fetches_ = 0;
    std::size_t prepared_ = 0;
    bool membershipStale_ = false;
    std::vector<Entry*> staleEntries_;

    QString section_;
    QString sortMode_;
    LibraryOrder::Rule rule_;

    // Entries with a title key in collation order, and those waiting for a rank.
    std::vector<Entry*> byTitle_;
    std::vector<Entry*> unranked_;

    QString query_;
    QByteArray searchQuery_;
    LibraryText::SearchSignature querySignature_;
    // Each distinct search form of the query gets a generation; a match flag
    // belongs to the generation it was worked out for.
    std::uint64_t generation_ = 1;
    // The generation whose hits contain every hit of the current one; 0 when none.
    std::uint64_t narrowedFrom_ = 0;

    std::vector<Entry*> ordered_;
    bool orderedValid_ = false;
    bool filteredValid_ = false;
    std::vector<Entry*> filtered_;
    QList<Script*> orderedScripts_;
    QList<Script*> filteredScripts_;
    std::vector<ScriptId> filteredIds_;
    std::uint64_t sequenceVersion_ = 0;

    LibraryStatistics statistics_;
};
