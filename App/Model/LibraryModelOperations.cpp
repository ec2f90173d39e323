// The operations the library window applies to scripts, each saved at once.
#include "LibraryModel.h"

#include "ContextSaver.h"
#include "Defaults.h"
#include "LibraryIndex.h"
#include "LibraryModelChange.h"
#include "LibraryPreferences.h"
#include "LibrarySection.h"
#include "ObjectStore.h"
#include "Script.h"
#include "ScriptContext.h"
#include "ScriptFile.h"
#include "StoreTextLimit.h"
#include "WallClock.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <new>

namespace {

// Base title for a new script; uniqueTitle turns it into "Untitled script 2", "Untitled script 3"
// and so on while a script already has the title, ignoring case.
const QString untitledScript = QStringLiteral("Untitled script");

// Title and body of the sample script that libraryAppeared inserts once, when the library is empty
// and has never been initialized.
const QString sampleTitle = QStringLiteral("Your first rehearsal");
const QString sampleBody = QStringLiteral(
    "Welcome to your next rehearsal.\n\n"
    "Start with something worth saying. You can write here, paste a draft, or import a text file from your "
    "computer.\n\n"
    "Open the reader when you are ready. Each passage has room to breathe. Set a comfortable pace, then press "
    "Play to begin.\n\n"
    "Need a moment? Pause. Your place will wait for you.\n\n"
    "This is your space to practice, find your rhythm, and make the words your own.");

// Reported when the smallest manual order number already sits at the 64-bit minimum, so no number
// below it is left for a new or copied script.
const QString noRoomAtTheTop = QStringLiteral(
    "The manual order has no room above its first script. Reorder your scripts to make room.");

// Names only the file, not its folder, in the message shown when building the imported script
// throws std::bad_alloc.
QString importOutOfMemory(const QString& path)
{
    return QStringLiteral("There is not enough memory to import the file \u201C%1\u201D.")
        .arg(QFileInfo(path).fileName());
}

// The file's name without its last extension; a name whose only dot leads
// (".notes") is all name.
QString titleForFile(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    // Examples: "talk.txt.bak" gives "talk.txt"; ".notes" has its dot at 0 and "readme" has none
    // (-1), so both keep the whole name.
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

} // namespace

// Scans every script in the index, whatever its section, and skips those without a number; returns
// empty only when no script has one.
std::optional<qint64> LibraryModel::smallestOrder() const
{
    std::optional<qint64> smallest;
    for (const Script* script : index_->scripts()) {
        std::optional<qint64> order = script->manualOrder();
        if (order && (!smallest || *order < *smallest))
            smallest = order;
    }
    return smallest;
}

// Gives the number that places a new script above all others. With no numbered script it starts at
// -1; with a smallest of 0 it gives -1, and with -5 it gives -6. It returns empty at the minimum,
// since subtracting one more would overflow.
std::optional<qint64> LibraryModel::nextOrder() const
{
    std::optional<qint64> smallest = smallestOrder();
    if (!smallest)
        return -1;
    if (*smallest == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return *smallest - 1;
}

// The titles are lower-cased, so every uniqueness check ignores case and covers all sections.
QSet<QString> LibraryModel::takenTitles() const
{
    QSet<QString> taken;
    for (const Script* script : index_->scripts())
        taken.insert(script->title().toLower());
    return taken;
}

QString LibraryModel::uniqueTitle(const QString& base) const
{
    const QSet<QString> taken = takenTitles();
    if (!taken.contains(base.toLower()))
        return base;
    // For example, if "Untitled script" and "Untitled script 2" are taken, the result is "Untitled
    // script 3". The set is finite, so the loop always ends.
    for (qint64 n = 2;; ++n) {
        QString title = base + QLatin1Char(' ') + QString::number(n);
        if (!taken.contains(title.toLower()))
            return title;
    }
}

std::unique_ptr<Script> LibraryModel::makeScript(const QString& title, const QString& body) const
{
    auto script = std::make_unique<Script>(title, body);
    // Both dates take one clock reading, so a new script's created and modified dates are equal.
    double now = clock_.now();
    script->setModified(now);
    script->setCreated(now);
    return script;
}

void LibraryModel::insert(std::unique_ptr<Script> script)
{
    if (!script)
        return;
    // The Change is opened before the room check, so an error raised there is signalled like any
    // other change. Section, query and selection are only touched once a number is known to exist.
    Change change(*this);
    std::optional<qint64> order = nextOrder();
    if (!order) {
        assignError(noRoomAtTheTop);
        return;
    }
    // The section switches to Scripts and the search is cleared before the new script becomes the
    // only selected one.
    assignSection(LibrarySection::scripts);
    assignQuery(QString());
    script->setManualOrder(*order);
    // The context takes ownership, and the pointer it returns is used only for the new id.
    Script* added = context_.insert(std::move(script));
    assignSelected({added->id()});
    saveContext();
}

void LibraryModel::newScript()
{
    insert(makeScript(uniqueTitle(untitledScript), QString()));
}

void LibraryModel::duplicate(const QList<Script*>& scripts)
{
    // Copies are named "<title> copy", then "<title> copy 2", "copy 3" and so on. Each new name
    // goes into the taken set, so two copies of the same title in one call still get different
    // names.
    Change change(*this);
    QSet<QString> taken = takenTitles();
    // The copies take descending numbers below the smallest present.
    qint64 first = -1;
    if (std::optional<qint64> smallest = smallestOrder()) {
        // The copies need scripts.size() numbers, from smallest-1 down to smallest-size. This test
        // rejects the whole call before any copy is made when the last of those would pass the
        // minimum. Null entries count here even though they are skipped later.
        if (*smallest < std::numeric_limits<qint64>::min() + scripts.size()) {
            assignError(noRoomAtTheTop);
            return;
        }
        first = *smallest - 1;
    }
    // Copies made while the Archive is shown are archived too; in every other section they are
    // not.
    bool archived = section_ == LibrarySection::archive;
    QSet<QUuid> copies;
    qint64 made = 0;
    for (const Script* original : scripts) {
        if (original == nullptr)
            continue;
        QString title = original->title() + QStringLiteral(" copy");
        for (qint64 n = 2; taken.contains(title.toLower()); ++n)
            title = original->title() + QStringLiteral(" copy ") + QString::number(n);
        taken.insert(title.toLower());
        std::unique_ptr<Script> copy = makeScript(title, original->body());
        // The first copy takes `first` and each later one takes the next lower number. With a
        // smallest of 3 and two copies, they get 2 and 1.
        copy->setManualOrder(first - made++);
        copy->setArchived(archived);
        copies.insert(context_.insert(std::move(copy))->id());
    }
    // Unlike insert, duplicate keeps the current section and only clears the search before
    // selecting exactly the copies.
    assignQuery(QString());
    assignSelected(copies);
    saveContext();
}

void LibraryModel::pin(const QList<Script*>& scripts)
{
    Change change(*this);
    // Null entries count as pinned in this test. If every real script is already pinned, all are
    // unpinned; otherwise all are pinned. An empty list changes nothing but still saves.
    bool allPinned = std::all_of(scripts.begin(), scripts.end(),
                                 [](const Script* s) { return s == nullptr || s->pinned(); });
    for (Script* script : scripts) {
        if (script != nullptr)
            script->setPinned(!allPinned);
    }
    saveContext();
}

void LibraryModel::archive(const QList<Script*>& scripts)
{
    Change change(*this);
    // The direction comes from the section: in the Archive the scripts are unarchived, and in any
    // other section they are archived.
    bool archived = section_ != LibrarySection::archive;
    for (Script* script : scripts) {
        if (script != nullptr)
            script->setArchived(archived);
    }
    removeFromSelection(scripts);
    saveContext();
}

void LibraryModel::trash(const QList<Script*>& scripts)
{
    // Trashing is ignored in Recently Deleted before a Change is opened, so nothing is signalled
    // or saved.
    if (section_ == LibrarySection::recentlyDeleted)
        return;
    Change change(*this);
    for (Script* script : scripts) {
        if (script != nullptr)
            script->setDeletedAt(clock_.now());
    }
    removeFromSelection(scripts);
    saveContext();
}

void LibraryModel::restore(const QList<Script*>& scripts)
{
    Change change(*this);
    for (Script* script : scripts) {
        if (script == nullptr)
            continue;
        script->setDeletedAt(std::nullopt);
        // The archived flag is cleared as well, so a restored script returns to Scripts rather
        // than the Archive.
        script->setArchived(false);
    }
    removeFromSelection(scripts);
    saveContext();
}

void LibraryModel::requestDeletion(const QList<Script*>& scripts)
{
    // Nothing is deleted or saved here. The ids are stored for confirmDeletion, and a pending bit
    // is set only when the id set or the confirming flag really changes, so finishChange reports
    // only real changes. An empty list clears the stored ids but does not start a confirmation.
    Change change(*this);
    QSet<QUuid> pending;
    for (const Script* script : scripts) {
        if (script != nullptr)
            pending.insert(script->id());
    }
    if (pending != pendingDeletion_) {
        pendingDeletion_ = pending;
        pending_ |= pendingDeletionPending;
    }
    if (!scripts.isEmpty() && !confirmingDeletion_) {
        confirmingDeletion_ = true;
        pending_ |= confirmingDeletionPending;
    }
}

void LibraryModel::confirmDeletion()
{
    Change change(*this);
    // The loop walks this local vector while context_.remove takes scripts away.
    std::vector<Script*> all = index_->scripts();
    for (Script* script : all) {
        // One restored since the request stays.
        if (pendingDeletion_.contains(script->id()) && script->deletedAt())
            context_.remove(script);
    }
    // The removed ids are dropped from the selection before the stored set is cleared. Scripts
    // that were kept because they were restored are deselected too.
    QSet<QUuid> selected = selected_;
    for (const QUuid& id : std::as_const(pendingDeletion_))
        selected.remove(id);
    assignSelected(selected);
    if (!pendingDeletion_.isEmpty()) {
        pendingDeletion_.clear();
        pending_ |= pendingDeletionPending;
    }
    saveContext();
}

void LibraryModel::beginRename(Script* script)
{
    if (script == nullptr)
        return;
    Change change(*this);
    // Switching to another script marks the rename text as changed, even when the new title
    // matches the text already held.
    if (renameID_ != script->id()) {
        renameID_ = script->id();
        pending_ |= renameTextPending;
    }
    setRenameText(script->title());
    setRenaming(true);
}

void LibraryModel::commitRename()
{
    Change change(*this);
    // Nothing happens when no rename is under way or its script is no longer in the index.
    Script* script = renameID_ ? index_->find(*renameID_) : nullptr;
    if (script == nullptr)
        return;
    QString title = renameText_.trimmed();
    // The title is compared after trimming, so a rename that only adds surrounding spaces neither
    // saves nor moves the modified date.
    if (title == script->title())
        return;
    script->setTitle(title);
    script->setModified(clock_.now());
    saveContext();
}

void LibraryModel::importScript(const QString& filePath)
{
    // This outer Change holds its signals until insert's nested Change has also ended, so an
    // import sends them once.
    Change change(*this);
    // The read is capped at StoreTextLimit::bodyBytes(); on failure the error text comes from the
    // reader.
    ScriptFileRead read = ScriptFile::read(filePath, StoreTextLimit::bodyBytes());
    if (!read.file) {
        assignError(read.error);
        return;
    }
    std::unique_ptr<Script> script;
    try {
        script = makeScript(uniqueTitle(titleForFile(filePath)), read.file->text);
    } catch (const std::bad_alloc&) {
        assignError(importOutOfMemory(filePath));
        return;
    }
    // insert may still refuse the script with noRoomAtTheTop.
    insert(std::move(script));
}

// `positions` are rows of index_->ordered(), and `destination` is a gap from 0 to count, numbered
// in that same list.
void LibraryModel::move(const QList<qsizetype>& positions, qsizetype destination)
{
    if (!canMove())
        return;
    const QList<Script*> list = index_->ordered();
    qsizetype count = list.size();
    if (destination < 0 || destination > count)
        return;
    std::vector<bool> moving(static_cast<std::size_t>(count), false);
    for (qsizetype position : positions) {
        // A single bad position rejects the whole move, so nothing changes.
        if (position < 0 || position >= count)
            return;
        moving[static_cast<std::size_t>(position)] = true;
    }
    QList<Script*> result;
    result.reserve(count);
    // The new order is the kept rows before the gap, then the moved rows in their old order, then
    // the kept rows from the gap on. With A B C D, moving {3} to 1 gives A D B C.
    for (qsizetype at = 0; at < destination; ++at) {
        if (!moving[static_cast<std::size_t>(at)])
            result.append(list[at]);
    }
    for (qsizetype at = 0; at < count; ++at) {
        if (moving[static_cast<std::size_t>(at)])
            result.append(list[at]);
    }
    for (qsizetype at = destination; at < count; ++at) {
        if (!moving[static_cast<std::size_t>(at)])
            result.append(list[at]);
    }

    // The Change opens only after validation, so a rejected move sends nothing.
    Change change(*this);
    for (qsizetype at = 0; at < result.size(); ++at) {
        // A number that is already right is left alone, so the save writes only
        // the scripts whose place changed.
        if (result[at]->manualOrder() != at)
            result[at]->setManualOrder(at);
    }
    saveContext();
}

bool LibraryModel::canMoveOne(Script* script, int step) const
{
    const QList<Script*>& list = index_->ordered();
    qsizetype position = list.indexOf(script);
    if (script == nullptr || position < 0)
        return false;
    qint64 target = static_cast<qint64>(position) + step;
    if (target < 0 || target >= list.size())
        return false;
    // A script can only step past a neighbour in the same pinned state, which keeps pinned and
    // unpinned scripts from mixing.
    return list[static_cast<qsizetype>(target)]->pinned() == script->pinned();
}

void LibraryModel::moveOne(Script* script, int step)
{
    // Step 0 would move the first row to -1: it means no move at all.
    if (step == 0 || !canMoveOne(script, step))
        return;
    qsizetype position = index_->ordered().indexOf(script);
    // The gap counts in the old row numbers. Gap position+1 is right after the script itself, so
    // moving down needs position+2. For A B C with B at 1, moving down uses gap 3 and gives A C B;
    // moving up uses gap 0 and gives B A C.
    move({position}, step < 0 ? position - 1 : position + 2);
}

void LibraryModel::libraryAppeared()
{
    Change change(*this);
    // Nothing below runs until the index reports it has loaded.
    ensureLoaded();
    if (!index_->loaded())
        return;

    // Scripts made elsewhere without a number go after the numbered ones, most
    // recently edited first.
    std::vector<Script*> unnumbered;
    std::optional<qint64> largest;
    for (Script* script : index_->scripts()) {
        std::optional<qint64> order = script->manualOrder();
        if (!order)
            unnumbered.push_back(script);
        else if (!largest || *order > *largest)
            largest = order;
    }
    if (!unnumbered.empty()) {
        std::vector<std::pair<LibraryOrderKey, Script*>> keyed;
        keyed.reserve(unnumbered.size());
        for (Script* script : unnumbered) {
            LibraryOrderKey key;
            key.modified = script->modified();
            key.id = LibraryOrder::idOf(script->id());
            keyed.emplace_back(key, script);
        }
        // The keys fill only `modified` and the id, so the sort is by last edit, newest first,
        // with ties broken by id. With a largest of 4 and two unnumbered scripts edited at 20 and
        // 10, they get 5 and 6. With no numbered script, numbering starts at 0.
        const LibraryOrder::Rule newestFirst{false, LibraryOrder::Sort::lastEdited};
        std::sort(keyed.begin(), keyed.end(),
                  [&](const auto& a, const auto& b) { return LibraryOrder::precedes(a.first, b.first, newestFirst); });
        qint64 next = largest.value_or(-1);
        for (const auto& [key, script] : keyed) {
            // Past the largest 64-bit number the rest stay unnumbered.
            if (next == std::numeric_limits<qint64>::max())
                break;
            script->setManualOrder(++next);
        }
        saveContext();
    }

    // The first-run flag is written only if no error is set once the sample has been inserted.
    if (index_->scripts().empty() && !initialized_) {
        insert(makeScript(sampleTitle, sampleBody));
        if (!error_)
            defaults_.setBool(LibraryPreferences::initializedKey, true);
        return;
    }

    // Otherwise, if nothing is selected, the first row of the filtered list is selected.
    if (selected_.isEmpty() && !index_->filtered().isEmpty())
        assignSelected({index_->filtered().first()->id()});
}

void LibraryModel::save()
{
    // The Change lets an error raised while saving be signalled.
    Change change(*this);
    saveContext();
}

// A store failure becomes the model's error text instead of an exception. There is no Change here,
// so each caller opens its own.
void LibraryModel::saveContext()
{
    try {
        saver_.save(context_);
    } catch (const objectstore::StoreError& failure) {
        assignError(QString::fromStdString(failure.what()));
    }
}
