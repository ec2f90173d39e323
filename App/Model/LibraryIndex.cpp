/*
 * Keeps the library list's order and search results, working lazily. Setters and change notices
 * only mark what is out of date. Each reader calls settle(), which fetches membership again,
 * rereads edited scripts, sorts or moves them, matches the query and rebuilds the shown lists, in
 * that order. Each fetched script has one Entry: entries_ finds it by script, all_ holds entries
 * in fetch order, and the other lists point into the same entries, which adopt() recycles through
 * spare_. Titles, collation keys, ranks and search forms are made only when the sort or a search
 * needs them.
 */
#include "LibraryIndex.h"

#include "LibrarySection.h"
#include "LibraryText.h"
#include "ObjectStore.h"
#include "Script.h"
#include "ScriptContext.h"

#include <algorithm>
#include <memory>

namespace {

// Up to this many changed scripts are moved into place one by one; more, and the
// section is sorted afresh.
constexpr std::size_t repositionLimit = 64;

// Room between the ranks of two neighbouring titles, for titles that come later.
constexpr std::uint64_t rankSpacing = std::uint64_t{1} << 32;

} // namespace

// One script's cached state; the flags record which lists hold the entry and which derived values
// are current.
struct LibraryIndex::Entry {
    Script* script = nullptr;
    // The fields the order compares, copied from the script by readEntry().
    LibraryOrderKey key;
    bool archived = false;
    // Read only when the order or the search needs it.
    std::optional<QString> title;
    // Made only under the title sort; key.title points at this member, so the two are cleared
    // together.
    std::optional<QCollatorSortKey> titleKey;
    // True once key.titleRank is set and the entry sits in byTitle_. Cleared by a title change
    // while the entry is still there, so rankTitles() takes it out first.
    bool ranked = false;
    // True while the entry is queued in unranked_, so it is queued only once.
    bool waitingForRank = false;
    std::optional<QByteArray> searchTitle;
    // Made only once the user searches: a large library keeps none of it before.
    struct BodyForm {
        QByteArray form;
        LibraryText::SearchSignature signature;
    };
    std::unique_ptr<BodyForm> searchBody;
    // `matches` holds for the current search only when this equals generation_; readEntry() sets
    // it to 0.
    std::uint64_t matchedFor = 0;
    bool matches = false;
    // True while the entry is listed in staleEntries_; it starts true because newEntry() lists
    // every new entry.
    bool stale = true;
    // False until readEntry() first fills the key; an unread entry always counts as moved.
    bool read = false;
    bool inOrdered = false;
    // Fetch epoch of the last adopt() that saw the script.
    std::uint64_t seen = 0;
    // Position in the filtered list, or -1 while hidden.
    qsizetype shownAt = -1;
};

// Starts in the scripts section with the manual sort; all lists stay empty until load().
LibraryIndex::LibraryIndex(ScriptContext& context, const QLocale& locale)
    : context_(context)
    , locale_(locale)
    , collator_(LibraryText::titleCollator(locale))
    , section_(LibrarySection::scripts)
    , sortMode_(LibrarySortMode::manual)
    , rule_(LibraryOrder::ruleFor(section_, sortMode_))
{
}

LibraryIndex::~LibraryIndex() = default;

void LibraryIndex::load()
{
    // The fetch runs before loaded_ is set, so a fetch that throws leaves the index unloaded, and
    // settle() will not fetch on its own.
    std::vector<Script*> all = context_.fetch();
    loaded_ = true;
    membershipStale_ = false;
    adopt(std::move(all));
}

void LibraryIndex::scriptsChanged()
{
    // Only marks membership as stale; the next settle() fetches.
    membershipStale_ = true;
}

void LibraryIndex::scriptEdited(Script* script)
{
    auto found = entries_.find(script);
    // A script the index does not hold is ignored; a new one arrives with the next fetch.
    if (found == entries_.end())
        return;
    Entry& entry = *found->second;
    // The stale flag keeps an entry listed once, however many edits come before a settle.
    if (!entry.stale) {
        entry.stale = true;
        staleEntries_.push_back(&entry);
    }
}

void LibraryIndex::setSection(const QString& section)
{
    if (section == section_)
        return;
    section_ = section;
    rule_ = LibraryOrder::ruleFor(section_, sortMode_);
    // Another section changes which scripts belong, so the order is rebuilt.
    orderedValid_ = false;
}

void LibraryIndex::setSortMode(const QString& sortMode)
{
    if (sortMode == sortMode_)
        return;
    sortMode_ = sortMode;
    LibraryOrder::Rule rule = LibraryOrder::ruleFor(section_, sortMode_);
    // Only a different sort field forces a full sort.
    if (rule.sort != rule_.sort)
        orderedValid_ = false;
    rule_ = rule;
}

void LibraryIndex::setQuery(const QString& query)
{
    if (query == query_)
        return;
    query_ = query;
    // An empty query gives an empty form, which settle() and rebuildFiltered() treat as no search.
    QByteArray form = query.isEmpty() ? QByteArray() : LibraryText::searchForm(query, locale_);
    // Queries with the same search form leave the results as they are.
    if (form == searchQuery_)
        return;
    // After a narrowing query, entries that failed the previous generation fail again unread. With
    // generation 7 current, narrowedFrom_ becomes 7 and the new generation 8; an entry with
    // matchedFor 7 and matches false is marked false for 8.
    bool narrower = !searchQuery_.isEmpty() && !form.isEmpty() && LibraryText::narrows(form, searchQuery_);
    narrowedFrom_ = narrower ? generation_ : 0;
    ++generation_;
    searchQuery_ = form;
    querySignature_ = LibraryText::SearchSignature(form);
    filteredValid_ = false;
}

const std::vector<Script*>& LibraryIndex::scripts()
{
    // Every accessor settles first, so what it returns reflects every change marked so far.
    settle();
    return scripts_;
}

const QList<Script*>& LibraryIndex::ordered()
{
    settle();
    return orderedScripts_;
}

const QList<Script*>& LibraryIndex::filtered()
{
    settle();
    return filteredScripts_;
}

std::uint64_t LibraryIndex::sequenceVersion()
{
    settle();
    return sequenceVersion_;
}

const std::vector<ScriptId>& LibraryIndex::filteredIds()
{
    settle();
    return filteredIds_;
}

qsizetype LibraryIndex::shownAt(const Script* script)
{
    settle();
    auto found = entries_.find(script);
    return found == entries_.end() ? -1 : found->second->shownAt;
}

Script* LibraryIndex::find(const QUuid& id)
{
    settle();
    ScriptId wanted = LibraryOrder::idOf(id);
    // Scans every entry, whatever the section or search; returns nullptr when no script has the
    // id.
    for (const Entry* entry : all_) {
        if (entry->key.id == wanted)
            return entry->script;
    }
    return nullptr;
}

void LibraryIndex::settle()
{
    // Fetches only after load() succeeded; a failing fetch keeps the previous membership and still
    // clears the flag.
    if (membershipStale_ && loaded_) {
        membershipStale_ = false;
        try {
            adopt(context_.fetch());
        } catch (const objectstore::StoreError&) {
            // Only a first fetch reads the file, and that one went through load().
        }
    }

    // adopt() may have queued new entries, which are read here together with the edited ones.
    std::vector<Entry*> moved;
    std::vector<Entry*> rematch;
    for (Entry* entry : staleEntries_) {
        entry->stale = false;
        bool wasRead = entry->read;
        LibraryOrderKey before = entry->key;
        bool archivedBefore = entry->archived;
        bool titleHeld = entry->title.has_value();
        readEntry(*entry);
        // titleHeld with no title left means readEntry() dropped a changed title; an entry read
        // for the first time always counts as moved.
        bool placeChanged = !wasRead || placeDepends(before, archivedBefore, *entry, titleHeld && !entry->title);
        if (placeChanged)
            moved.push_back(entry);
        else if (entry->inOrdered)
            rematch.push_back(entry);
    }
    staleEntries_.clear();

    // A full sort covers any moved entries too.
    if (!orderedValid_)
        sortAll();
    else if (!moved.empty())
        reposition(moved);
    // A script that kept its place stays shown or hidden unless the search says
    // otherwise now.
    if (filteredValid_ && !searchQuery_.isEmpty()) {
        // readEntry() reset matchedFor on these, so they are searched again; one whose shown state
        // flipped invalidates the lists.
        matchAll(rematch);
        for (Entry* entry : rematch) {
            if ((entry->shownAt >= 0) != matches(*entry)) {
                filteredValid_ = false;
                break;
            }
        }
    }
    if (!filteredValid_)
        rebuildFiltered();
}

LibraryIndex::Entry* LibraryIndex::newEntry(Script* script)
{
    Entry* entry;
    // Recycled entries are used before storage grows.
    if (spare_.empty()) {
        entry = &storage_.emplace_back();
    } else {
        entry = spare_.back();
        spare_.pop_back();
        *entry = Entry();
    }
    entry->script = script;
    // Queued, so the first settle reads its fields.
    staleEntries_.push_back(entry);
    return entry;
}

void LibraryIndex::adopt(std::vector<Script*> all)
{
    // Each fetch gets a new epoch; any entry not stamped with it was not fetched this time.
    std::uint64_t epoch = ++fetches_;
    std::vector<Entry*> entries;
    entries.reserve(all.size());
    entries_.reserve(all.size());
    for (Script* script : all) {
        // operator[] adds a null slot for a new script, which newEntry() fills.
        Entry*& slot = entries_[script];
        if (slot == nullptr)
            slot = newEntry(script);
        slot->seen = epoch;
        entries.push_back(slot);
    }
    // entries_ now holds every script known before plus the new ones, so more entries than fetched
    // scripts means some scripts were not fetched again.
    if (entries.size() != entries_.size()) {
        // Scripts left the store: nothing may point at their entries once they go.
        auto gone = [epoch](const Entry* entry) { return entry->seen != epoch; };
        std::erase_if(staleEntries_, gone);
        std::erase_if(ordered_, gone);
        std::erase_if(byTitle_, gone);
        std::erase_if(unranked_, gone);
        // Every shownAt is cleared, and filteredValid_ false makes the same settle rebuild the
        // lists that still name removed scripts.
        for (Entry* entry : filtered_)
            entry->shownAt = -1;
        filtered_.clear();
        filteredValid_ = false;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (gone(it->second)) {
                *it->second = Entry();
                spare_.push_back(it->second);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    scripts_ = std::move(all);
    all_ = std::move(entries);
    // A new list restarts prepareSearch() from its first entry.
    prepared_ = 0;
}

// Makes title and body search forms within `budget`, resuming where the previous call stopped.
// Returns true once every entry has been through; prepared_ then returns to 0, so a later walk
// reaches entries whose forms readEntry() dropped.
bool LibraryIndex::prepareSearch(std::chrono::steady_clock::duration budget)
{
    settle();
    auto start = std::chrono::steady_clock::now();
    std::vector<Entry*> batch;
    std::vector<const Script*> scripts;
    while (prepared_ < all_.size()) {
        // Bodies are read a few at a time from the store and not kept there: only
        // their search forms stay.
        batch.clear();
        scripts.clear();
        // Batches of 16. The budget is checked only after a batch, so each call handles at least
        // one batch when entries remain.
        while (prepared_ < all_.size() && batch.size() < 16) {
            Entry& entry = *all_[prepared_++];
            makeTitleForm(entry);
            // Entries that still hold a body form skip the store.
            if (!entry.searchBody) {
                batch.push_back(&entry);
                scripts.push_back(entry.script);
            }
        }
        try {
            context_.visitBodies(scripts, [&](std::size_t at, std::string_view body) {
                // `at` indexes `scripts`, which mirrors `batch` position by position.
                Entry& entry = *batch[at];
                QByteArray form;
                LibraryText::searchForm(body, locale_, form);
                // The signature is kept with the form, so a body can be ruled out before the full
                // search.
                const LibraryText::SearchSignature signature(form);
                entry.searchBody.reset(new Entry::BodyForm{std::move(form), signature});
                ++statistics_.searchFormsMade;
            });
        } catch (const objectstore::StoreError&) {
            // A store that cannot be read is looked through at each search instead.
        }
        if (std::chrono::steady_clock::now() - start >= budget)
            return prepared_ == all_.size();
    }
    prepared_ = 0;
    return true;
}

void LibraryIndex::makeTitleForm(Entry& entry)
{
    if (!entry.searchTitle) {
        // Straight from the stored text: a search keeps no title of its own.
        QByteArray form;
        // Made from the stored UTF-8 title rather than title(), so no QString title is kept in the
        // entry.
        LibraryText::searchForm(entry.script->titleUtf8(), locale_, form);
        entry.searchTitle = std::move(form);
        ++statistics_.searchFormsMade;
    }
}

void LibraryIndex::readEntry(Entry& entry)
{
    const Script& script = *entry.script;
    entry.key.id = LibraryOrder::idOf(script.id());
    entry.key.deletedAt = script.deletedAt();
    entry.key.pinned = script.pinned();
    entry.key.modified = script.modified();
    entry.key.created = script.created();
    entry.key.manualOrder = script.manualOrder();
    entry.archived = script.archived();
    // A held title is compared with the script's; a changed one drops every value derived from it.
    if (entry.title) {
        QString title = script.title();
        if (title != *entry.title) {
            entry.title.reset();
            entry.titleKey.reset();
            entry.key.title = nullptr;
            entry.key.titleRank.reset();
            entry.ranked = false;
            entry.searchTitle.reset();
        }
    }
    // The body, and a title not held here, may have changed with any write; their
    // search forms are made again when a search needs them.
    if (!entry.title)
        entry.searchTitle.reset();
    // The body form is always dropped, and matchedFor 0 makes the next search look again.
    entry.searchBody.reset();
    entry.matchedFor = 0;
    entry.read = true;
    ++statistics_.entriesRead;
}

// Whether a change of these fields can move the script in the list under the
// current rule. Other fields are read again when the rule changes.
bool LibraryIndex::placeDepends(const LibraryOrderKey& before, bool archivedBefore, const Entry& entry,
                                bool titleChanged) const
{
    const LibraryOrderKey& after = entry.key;
    // Section membership, pinning and identity move a script under every rule.
    if (archivedBefore != entry.archived || before.deletedAt.has_value() != after.deletedAt.has_value()
        || before.pinned != after.pinned || before.id != after.id)
        return true;
    if (rule_.newestDeletionFirst && before.deletedAt != after.deletedAt)
        return true;
    switch (rule_.sort) {
    case LibraryOrder::Sort::title:
        // For example, under the last-edited sort a changed title alone returns false, so the
        // entry keeps its place and is only matched again.
        return titleChanged;
    case LibraryOrder::Sort::lastEdited:
        return before.modified != after.modified;
    case LibraryOrder::Sort::created:
        return before.created != after.created;
    case LibraryOrder::Sort::manual:
        return before.manualOrder != after.manualOrder;
    }
    // Any sort value not listed counts as a move.
    return true;
}

bool LibraryIndex::inSection(const Entry& entry) const
{
    return LibrarySection::shows(section_, entry.archived, entry.key.deletedAt);
}

const QString& LibraryIndex::title(Entry& entry)
{
    // Read from the script on first need and kept until readEntry() sees it change.
    if (!entry.title)
        entry.title = entry.script->title();
    return *entry.title;
}

void LibraryIndex::ensureTitleKey(Entry& entry)
{
    // Collation keys cost work, so they are made only under the title sort.
    if (rule_.sort != LibraryOrder::Sort::title)
        return;
    if (!entry.titleKey) {
        entry.titleKey.emplace(collator_.sortKey(title(entry)));
        entry.key.title = &*entry.titleKey;
        ++statistics_.titleKeysMade;
    }
    if (!entry.ranked && !entry.waitingForRank) {
        entry.waitingForRank = true;
        unranked_.push_back(&entry);
    }
}

// Gives every entry with a title key its rank among all titles, so that sorting
// compares two numbers instead of two collation keys. A few new titles find their
// place by a binary search; many, or no room between two ranks, rank all anew.
void LibraryIndex::rankTitles()
{
    if (unranked_.empty())
        return;
    auto keyLess = [](const Entry* a, const Entry* b) { return a->titleKey->compare(*b->titleKey) < 0; };
    // Entries whose title changed are taken out before their new key is placed.
    std::erase_if(byTitle_, [](const Entry* entry) { return !entry->ranked; });
    std::vector<Entry*> waiting;
    for (Entry* entry : unranked_) {
        entry->waitingForRank = false;
        // Skips entries that lost their key after being queued, and any already ranked.
        if (entry->titleKey && !entry->ranked)
            waiting.push_back(entry);
    }
    unranked_.clear();

    // More than 64 new titles, or none ranked yet, means sorting and ranking everything.
    if (waiting.size() > repositionLimit || byTitle_.empty()) {
        byTitle_.insert(byTitle_.end(), waiting.begin(), waiting.end());
        std::sort(byTitle_.begin(), byTitle_.end(), keyLess);
        renumberRanks();
        return;
    }
    for (Entry* entry : waiting) {
        auto place = std::lower_bound(byTitle_.begin(), byTitle_.end(), entry, keyLess);
        const Entry* next = place != byTitle_.end() ? *place : nullptr;
        const Entry* previous = place != byTitle_.begin() ? *(place - 1) : nullptr;
        byTitle_.insert(place, entry);
        entry->ranked = true;
        std::uint64_t rank;
        // lower_bound places the entry before any equal title, so an equal title shares the next
        // entry's rank.
        if (next != nullptr && next->titleKey->compare(*entry->titleKey) == 0) {
            rank = *next->key.titleRank;
        } else {
            std::uint64_t low = previous != nullptr ? *previous->key.titleRank : 0;
            // For example, neighbours ranked 2^32 and 2^33 give 3·2^31. With no previous entry,
            // low is 0; with no next entry, high is low + 2^33, so the rank is low + 2^32.
            std::uint64_t high = next != nullptr ? *next->key.titleRank : low + 2 * rankSpacing;
            // No integer fits between the neighbours, so everything is renumbered, this entry
            // included, since it is already in byTitle_.
            if (high - low < 2) {
                renumberRanks();
                continue;
            }
            rank = low + (high - low) / 2;
        }
        entry->key.titleRank = rank;
    }
}

void LibraryIndex::renumberRanks()
{
    std::uint64_t rank = 0;
    const Entry* previous = nullptr;
    for (Entry* entry : byTitle_) {
        if (previous == nullptr || previous->titleKey->compare(*entry->titleKey) != 0)
            rank += rankSpacing;
        entry->key.titleRank = rank;
        entry->ranked = true;
        previous = entry;
    }
    ++statistics_.titleRankings;
}

bool LibraryIndex::precedes(const Entry* a, const Entry* b) const
{
    return LibraryOrder::precedes(a->key, b->key, rule_);
}

void LibraryIndex::sortAll()
{
    // Flags are cleared first, because entries that left the section are not added again.
    for (Entry* entry : ordered_)
        entry->inOrdered = false;
    ordered_.clear();
    for (Entry* entry : all_) {
        if (!inSection(*entry))
            continue;
        ensureTitleKey(*entry);
        entry->inOrdered = true;
        ordered_.push_back(entry);
    }
    // Ranks are set before sorting, since the order compares ranks under the title sort.
    rankTitles();
    std::sort(ordered_.begin(), ordered_.end(), [this](const Entry* a, const Entry* b) { return precedes(a, b); });
    orderedValid_ = true;
    filteredValid_ = false;
    ++statistics_.fullSorts;
}

void LibraryIndex::reposition(const std::vector<Entry*>& moved)
{
    // More than 64 moves are handled by a full sort instead.
    if (moved.size() > repositionLimit) {
        sortAll();
        return;
    }
    for (Entry* entry : moved) {
        // Moved entries are removed first, so the binary searches below run over entries that are
        // still in order.
        if (entry->inOrdered) {
            ordered_.erase(std::find(ordered_.begin(), ordered_.end(), entry));
            entry->inOrdered = false;
        }
    }
    for (Entry* entry : moved) {
        // Keys and ranks are made before any insertion compares them.
        if (inSection(*entry))
            ensureTitleKey(*entry);
    }
    rankTitles();
    for (Entry* entry : moved) {
        // Entries that left the section stay out.
        if (!inSection(*entry))
            continue;
        // upper_bound places the entry after any it ties with.
        auto place = std::upper_bound(ordered_.begin(), ordered_.end(), entry,
                                      [this](const Entry* a, const Entry* b) { return precedes(a, b); });
        ordered_.insert(place, entry);
        entry->inOrdered = true;
    }
    filteredValid_ = false;
}

bool LibraryIndex::matches(Entry& entry)
{
    // Matched on demand for the current generation.
    if (entry.matchedFor != generation_)
        matchAll({&entry});
    return entry.matches;
}

void LibraryIndex::matchAll(const std::vector<Entry*>& entries)
{
    std::vector<Entry*> unprepared;
    std::vector<const Script*> scripts;
    for (Entry* entry : entries) {
        if (entry->matchedFor == generation_)
            continue;
        // The narrowing shortcut set up by setQuery().
        if (narrowedFrom_ != 0 && entry->matchedFor == narrowedFrom_ && !entry->matches) {
            entry->matchedFor = generation_;
            entry->matches = false;
            continue;
        }
        makeTitleForm(*entry);
        bool hit = LibraryText::contains(*entry->searchTitle, searchQuery_);
        // A title hit needs no body; a body without a form is queued for one pass over the store.
        if (!hit && !entry->searchBody) {
            unprepared.push_back(entry);
            scripts.push_back(entry->script);
            continue;
        }
        if (!hit)
            hit = entry->searchBody->signature.mayContain(querySignature_)
                  && LibraryText::contains(entry->searchBody->form, searchQuery_);
        ++statistics_.textsSearched;
        entry->matchedFor = generation_;
        entry->matches = hit;
    }
    if (unprepared.empty())
        return;
    // Bodies whose forms are not made yet are looked through once, in one pass
    // over the store, and nothing of them is kept: a search never waits for the
    // forms, nor fills memory with them.
    QByteArray form;
    try {
        context_.visitBodies(scripts, [&](std::size_t at, std::string_view body) {
            Entry& entry = *unprepared[at];
            // One buffer is reused for each body in turn.
            LibraryText::searchForm(body, locale_, form);
            entry.matches = LibraryText::contains(form, searchQuery_);
            entry.matchedFor = generation_;
            ++statistics_.textsSearched;
            ++statistics_.bodiesLookedThrough;
        });
    } catch (const objectstore::StoreError&) {
        // Only a store that cannot be read at all ends here: its texts match nothing.
    }
    // Entries the pass did not reach, for example after a store error, match nothing.
    for (Entry* entry : unprepared) {
        if (entry->matchedFor != generation_) {
            entry->matchedFor = generation_;
            entry->matches = false;
        }
    }
}

void LibraryIndex::rebuildFiltered()
{
    for (Entry* entry : filtered_)
        entry->shownAt = -1;
    filtered_.clear();
    std::vector<ScriptId> shownBefore;
    // The previous ids are kept to tell whether the shown sequence changed.
    shownBefore.swap(filteredIds_);
    filteredIds_.reserve(shownBefore.size());
    orderedScripts_.clear();
    filteredScripts_.clear();
    orderedScripts_.reserve(static_cast<qsizetype>(ordered_.size()));
    // The whole order is matched first, so unprepared bodies are read in one pass rather than one
    // store visit per entry from matches().
    if (!searchQuery_.isEmpty())
        matchAll(ordered_);
    for (Entry* entry : ordered_) {
        orderedScripts_.append(entry->script);
        if (searchQuery_.isEmpty() || matches(*entry)) {
            // The entry's index in the filtered list.
            entry->shownAt = filteredScripts_.size();
            filtered_.push_back(entry);
            filteredScripts_.append(entry->script);
            filteredIds_.push_back(entry->key.id);
        }
    }
    filteredValid_ = true;
    // The version rises only when the shown ids differ; an edit that keeps order and matches
    // leaves it unchanged.
    if (filteredIds_ != shownBefore)
        ++sequenceVersion_;
}
