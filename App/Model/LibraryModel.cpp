// The library window's own state, the lists it shows and the announcement of
// changes; the operations on scripts are in LibraryModelOperations.cpp.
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
#include "WallClock.h"

#include <QMetaObject>

#include <algorithm>
#include <unordered_set>

namespace {

std::unordered_set<ScriptId> idsOf(const QSet<QUuid>& uuids)
{
    std::unordered_set<ScriptId> ids;
    ids.reserve(static_cast<std::size_t>(uuids.size()));
    for (const QUuid& uuid : uuids)
        ids.insert(LibraryOrder::idOf(uuid));
    return ids;
}

} // namespace

// Uses the system clock, a saver that writes straight to the store, and the system locale for
// title order and search matching.
LibraryModel::LibraryModel(ScriptContext& context, Defaults& defaults, QObject* parent)
    : LibraryModel(context, defaults, WallClock::system(), ContextSaver::direct(), QLocale::system(), parent)
{
}

LibraryModel::LibraryModel(ScriptContext& context, Defaults& defaults, const WallClock& clock, ContextSaver& saver,
                           const QLocale& locale, QObject* parent)
    : QObject(parent)
    , context_(context)
    , defaults_(defaults)
    , clock_(clock)
    , saver_(saver)
    , index_(std::make_unique<LibraryIndex>(context, locale))
    , sortMode_(LibraryPreferences::sortMode(defaults))
    , initialized_(LibraryPreferences::initialized(defaults))
    , section_(LibrarySection::scripts)
{
    // Registers the types so that queued connections can carry `Script*` and lists of them in the
    // signals.
    qRegisterMetaType<Script*>();
    qRegisterMetaType<QList<Script*>>();
    index_->setSection(section_);
    index_->setSortMode(sortMode_);
    connect(&context_, &ScriptContext::scriptsChanged, this, &LibraryModel::scriptsChangedInStore);
    connect(&context_, &ScriptContext::scriptEdited, this, &LibraryModel::scriptEditedInStore);
    connect(&defaults_, &Defaults::valueChanged, this, &LibraryModel::defaultsChanged);
    // A zero-interval single-shot timer fires once the event loop has handled its pending events.
    // prepareSearchWhenIdle restarts it, so search forms are made in slices between user events.
    searchPreparation_.setSingleShot(true);
    searchPreparation_.setInterval(0);
    connect(&searchPreparation_, &QTimer::timeout, this, &LibraryModel::prepareSearchWhenIdle);
    // A load failure here only records its text in `error_`.
    ensureLoaded();
    // Clears any flag that loading raised, so construction announces nothing; the error can still
    // be read through error().
    pending_ = 0;
    // Sets the baseline that publish() compares with, so the first publish emits filteredChanged
    // only if the shown sequence actually moved.
    shownSequence_ = index_->sequenceVersion();
}

LibraryModel::~LibraryModel() = default;

const LibraryStatistics& LibraryModel::statistics() const
{
    return index_->statistics();
}

// Does nothing once loaded. On a StoreError the index stays empty and the message becomes the
// error, so a later call retries the load.
void LibraryModel::ensureLoaded()
{
    if (index_->loaded())
        return;
    try {
        index_->load();
    } catch (const objectstore::StoreError& failure) {
        assignError(QString::fromStdString(failure.what()));
    }
}

QList<Script*> LibraryModel::scripts() const
{
    const std::vector<Script*>& all = index_->scripts();
    return QList<Script*>(all.begin(), all.end());
}

Script* LibraryModel::script(const QUuid& id) const
{
    return index_->find(id);
}

const QList<Script*>& LibraryModel::ordered() const
{
    return index_->ordered();
}

const QList<Script*>& LibraryModel::filtered() const
{
    return index_->filtered();
}

// Walks `filteredIds` and `filtered` side by side, which relies on both having the same length and
// order. For example, with A, B, C, D shown and {D, B, X} selected, the result is B, D: it follows
// the shown order, and X is dropped because it is not shown.
QList<Script*> LibraryModel::chosen() const
{
    QList<Script*> chosen;
    if (selected_.isEmpty())
        return chosen;
    // Converting the selection once makes each shown row a single hash lookup instead of a UUID
    // comparison against every selected id.
    std::unordered_set<ScriptId> wanted = idsOf(selected_);
    const QList<Script*>& shown = index_->filtered();
    const std::vector<ScriptId>& ids = index_->filteredIds();
    for (std::size_t at = 0; at < ids.size(); ++at) {
        if (wanted.count(ids[at]) > 0)
            chosen.append(shown[static_cast<qsizetype>(at)]);
    }
    return chosen;
}

// Only an unsearched manual list of a live section keeps display order equal to the stored order
// numbers that a move rewrites.
bool LibraryModel::canMove() const
{
    return sortMode_ == LibrarySortMode::manual && query_.isEmpty() && section_ != LibrarySection::recentlyDeleted;
}

void LibraryModel::setSortMode(const QString& sortMode)
{
    // The defaults announce the write, and defaultsChanged takes it from there.
    defaults_.setString(LibraryPreferences::sortKey, sortMode);
}

void LibraryModel::setSelected(const QSet<QUuid>& selected)
{
    Change change(*this);
    assignSelected(selected);
}

void LibraryModel::pickSection(const QString& section)
{
    // The section is switched first, then selection and search are cleared. Each assign raises its
    // flag only if the value really changed.
    Change change(*this);
    assignSection(section);
    assignSelected({});
    assignQuery(QString());
}

void LibraryModel::setQuery(const QString& query)
{
    Change change(*this);
    assignQuery(query);
}

void LibraryModel::queryChanged()
{
    Change change(*this);
    keepShownSelection();
}

// Rebuilds the selection from what is still shown. assignSelected then flags a change only when
// some selected id was hidden.
void LibraryModel::keepShownSelection()
{
    if (selected_.isEmpty())
        return;
    QSet<QUuid> kept;
    for (Script* shown : chosen())
        kept.insert(shown->id());
    assignSelected(kept);
}

void LibraryModel::setImporting(bool importing)
{
    Change change(*this);
    // The flag is raised only on a real change, so a repeated value sends no signal.
    if (importing != importing_) {
        importing_ = importing;
        pending_ |= importingPending;
    }
}

void LibraryModel::setRenaming(bool renaming)
{
    Change change(*this);
    if (renaming != renaming_) {
        renaming_ = renaming;
        pending_ |= renamingPending;
    }
}

void LibraryModel::setRenameText(const QString& text)
{
    Change change(*this);
    if (text != renameText_) {
        renameText_ = text;
        pending_ |= renameTextPending;
    }
}

void LibraryModel::setConfirmingDeletion(bool confirming)
{
    Change change(*this);
    if (confirming != confirmingDeletion_) {
        confirmingDeletion_ = confirming;
        pending_ |= confirmingDeletionPending;
    }
}

void LibraryModel::setError(const std::optional<QString>& error)
{
    Change change(*this);
    assignError(error);
}

// Each slice has a 4 ms budget. The timer is restarted while forms are still missing and is left
// stopped once prepareSearch reports that every script has its forms.
void LibraryModel::prepareSearchWhenIdle()
{
    // Steps short enough to leave the window responsive.
    if (!index_->prepareSearch(std::chrono::milliseconds(4)))
        searchPreparation_.start();
}

// Null entries are skipped. If none of the scripts was selected, the copy equals `selected_` and
// nothing is flagged.
void LibraryModel::removeFromSelection(const QList<Script*>& scripts)
{
    QSet<QUuid> selected = selected_;
    for (const Script* script : scripts) {
        if (script != nullptr)
            selected.remove(script->id());
    }
    assignSelected(selected);
}

void LibraryModel::assignSelected(QSet<QUuid> selected)
{
    if (selected == selected_)
        return;
    selected_ = std::move(selected);
    pending_ |= selectedPending;
}

void LibraryModel::assignSection(const QString& section)
{
    if (section == section_)
        return;
    section_ = section;
    index_->setSection(section);
    pending_ |= sectionPending;
}

// Only the first non-empty query starts preparation. After that, publish() restarts it for scripts
// that were edited or added.
void LibraryModel::assignQuery(const QString& query)
{
    if (query == query_)
        return;
    query_ = query;
    index_->setQuery(query);
    pending_ |= queryPending;
    // Search forms are made only for a user who searches, and while idle.
    if (!query.isEmpty() && !searched_) {
        searched_ = true;
        searchPreparation_.start();
    }
}

void LibraryModel::assignError(const std::optional<QString>& error)
{
    if (error == error_)
        return;
    error_ = error;
    pending_ |= errorPending;
}

void LibraryModel::defaultsChanged(const QString& key)
{
    // Returning before a Change is opened means that an unchanged value, or a key the model does
    // not follow, announces nothing.
    if (key == LibraryPreferences::sortKey) {
        QString sortMode = LibraryPreferences::sortMode(defaults_);
        if (sortMode == sortMode_)
            return;
        Change change(*this);
        sortMode_ = sortMode;
        index_->setSortMode(sortMode);
        pending_ |= sortModePending;
    } else if (key == LibraryPreferences::initializedKey) {
        bool initialized = LibraryPreferences::initialized(defaults_);
        if (initialized == initialized_)
            return;
        Change change(*this);
        initialized_ = initialized;
        pending_ |= initializedPending;
    }
}

void LibraryModel::scriptsChangedInStore()
{
    index_->scriptsChanged();
    schedulePublish();
}

// `edited_` is a set, so several edits of one script before publishing produce a single row.
void LibraryModel::scriptEditedInStore(Script* script)
{
    index_->scriptEdited(script);
    edited_.insert(script);
    schedulePublish();
}

// While a Change is open (`changeDepth_` above 0), its own finish publishes. Outside one, the
// first change queues a single publish and later ones join it.
void LibraryModel::schedulePublish()
{
    // Inside an operation the list is announced when it ends; changes from
    // elsewhere are gathered until the event loop runs.
    if (changeDepth_ > 0 || publishScheduled_)
        return;
    publishScheduled_ = true;
    // The flag is checked again because an operation's finish may have published and cleared it
    // before this queued call runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (publishScheduled_)
                publish();
        },
        Qt::QueuedConnection);
}

// Compares the index's sequence version with the one last shown to choose between a whole-list
// signal and a per-row signal.
void LibraryModel::publish()
{
    publishScheduled_ = false;
    std::uint64_t sequence = index_->sequenceVersion();
    bool sequenceChanged = sequence != shownSequence_;
    shownSequence_ = sequence;
    bool anyChange = sequenceChanged || !edited_.isEmpty();
    // A new sequence covers every row; otherwise the changed rows go out together,
    // in the order shown.
    std::vector<std::pair<qsizetype, Script*>> shown;
    if (!sequenceChanged) {
        // Edited scripts that are not in `filtered` get -1 and are left out.
        for (Script* script : std::as_const(edited_)) {
            if (qsizetype at = index_->shownAt(script); at >= 0)
                shown.emplace_back(at, script);
        }
        // Sorts by shown position, so the rows go out in list order. For example, edits at
        // positions 7 and 2 are sent as 2, 7.
        std::sort(shown.begin(), shown.end());
    }
    edited_.clear();

    // Edited and new scripts need their search forms, once the user searches.
    if (anyChange && searched_ && !searchPreparation_.isActive())
        searchPreparation_.start();
    if (sequenceChanged) {
        emit filteredChanged();
    } else if (!shown.empty()) {
        QList<Script*> rows;
        rows.reserve(static_cast<qsizetype>(shown.size()));
        for (const auto& [at, script] : shown)
            rows.append(script);
        emit scriptsChanged(rows);
    }
}

// A changed query may hide selected scripts. Running keepShownSelection before `pending_` is read
// lets its selection flag join this change.
void LibraryModel::finishChange()
{
    if (query_ != queryAtStart_) {
        // The search changed: what it hides leaves the selection.
        queryAtStart_ = query_;
        keepShownSelection();
    }
    // The flags are taken and cleared before anything is emitted, so handlers that start new
    // changes collect their own flags.
    unsigned changed = pending_;
    pending_ = 0;
    // List signals go out before the state signals, so handlers reading state already see the new
    // lists.
    publish();
    struct Announcement {
        Pending flag;
        void (LibraryModel::*signal)();
    };
    // Fixes the order of announcement. For example, pickSection with a selection and a query emits
    // sectionChanged, then queryTextChanged, then selectedChanged.
    static constexpr Announcement announcements[] = {
        {sectionPending, &LibraryModel::sectionChanged},
        {queryPending, &LibraryModel::queryTextChanged},
        {sortModePending, &LibraryModel::sortModeChanged},
        {selectedPending, &LibraryModel::selectedChanged},
        {initializedPending, &LibraryModel::initializedChanged},
        {importingPending, &LibraryModel::importingChanged},
        {renamingPending, &LibraryModel::renamingChanged},
        {renameTextPending, &LibraryModel::renameTextChanged},
        {pendingDeletionPending, &LibraryModel::pendingDeletionChanged},
        {confirmingDeletionPending, &LibraryModel::confirmingDeletionChanged},
        {errorPending, &LibraryModel::errorChanged},
    };
    // Each flag set in the snapshot emits its signal exactly once, however many assignments raised
    // it.
    for (const Announcement& announcement : announcements) {
        if ((changed & announcement.flag) != 0)
            emit(this->*announcement.signal)();
    }
}
