#include "LibraryModel.h"

#include "ContextSaver.h"
#include "Defaults.h"
#include "LibraryIndex.h"
#include "LibraryPreferences.h"
#include "LibrarySection.h"
#include "ObjectStore.h"
#include "Script.h"
#include "ScriptContext.h"
#include "ScriptFile.h"
#include "StoreTextLimit.h"
#include "WallClock.h"

#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <limits>
#include <new>
#include <unordered_set>

namespace {

const QString untitledScript = QStringLiteral("Untitled script");

const QString sampleTitle = QStringLiteral("Your first rehearsal");
const QString sampleBody = QStringLiteral(
    "Welcome to your next rehearsal.\n\n"
    "Start with something worth saying. You can write here, paste a draft, or import a text file from your "
    "computer.\n\n"
    "Open the reader when you are ready. Each passage has room to breathe. Set a comfortable pace, then press "
    "Play to begin.\n\n"
    "Need a moment? Pause. Your place will wait for you.\n\n"
    "This is your space to practice, find your rhythm, and make the words your own.");

const QString noRoomAtTheTop = QStringLiteral(
    "The manual order has no room above its first script. Reorder your scripts to make room.");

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
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

std::unordered_set<ScriptId> idsOf(const QSet<QUuid>& uuids)
{
    std::unordered_set<ScriptId> ids;
    ids.reserve(static_cast<std::size_t>(uuids.size()));
    for (const QUuid& uuid : uuids)
        ids.insert(LibraryOrder::idOf(uuid));
    return ids;
}

} // namespace

// Groups the changes of one operation: signals go out when the outermost ends,
// after every piece of state holds its new value.
class LibraryModel::Change {
public:
    explicit Change(LibraryModel& model)
        : model_(model)
    {
        if (model_.changeDepth_++ == 0)
            model_.queryAtStart_ = model_.query_;
    }
    ~Change()
    {
        if (--model_.changeDepth_ == 0)
            model_.finishChange();
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    LibraryModel& model_;
};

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
    qRegisterMetaType<Script*>();
    qRegisterMetaType<QList<Script*>>();
    index_->setSection(section_);
    index_->setSortMode(sortMode_);
    connect(&context_, &ScriptContext::scriptsChanged, this, &LibraryModel::scriptsChangedInStore);
    connect(&context_, &ScriptContext::scriptEdited, this, &LibraryModel::scriptEditedInStore);
    connect(&defaults_, &Defaults::valueChanged, this, &LibraryModel::defaultsChanged);
    searchPreparation_.setSingleShot(true);
    searchPreparation_.setInterval(0);
    connect(&searchPreparation_, &QTimer::timeout, this, &LibraryModel::prepareSearchWhenIdle);
    ensureLoaded();
    pending_ = 0;
    shownSequence_ = index_->sequenceVersion();
}

LibraryModel::~LibraryModel() = default;

const LibraryStatistics& LibraryModel::statistics() const
{
    return index_->statistics();
}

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

QList<Script*> LibraryModel::chosen() const
{
    QList<Script*> chosen;
    if (selected_.isEmpty())
        return chosen;
    std::unordered_set<ScriptId> wanted = idsOf(selected_);
    const QList<Script*>& shown = index_->filtered();
    const std::vector<ScriptId>& ids = index_->filteredIds();
    for (std::size_t at = 0; at < ids.size(); ++at) {
        if (wanted.count(ids[at]) > 0)
            chosen.append(shown[static_cast<qsizetype>(at)]);
    }
    return chosen;
}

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

std::optional<qint64> LibraryModel::nextOrder() const
{
    std::optional<qint64> smallest = smallestOrder();
    if (!smallest)
        return -1;
    if (*smallest == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return *smallest - 1;
}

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
    for (qint64 n = 2;; ++n) {
        QString title = base + QLatin1Char(' ') + QString::number(n);
        if (!taken.contains(title.toLower()))
            return title;
    }
}

std::unique_ptr<Script> LibraryModel::makeScript(const QString& title, const QString& body) const
{
    auto script = std::make_unique<Script>(title, body);
    double now = clock_.now();
    script->setModified(now);
    script->setCreated(now);
    return script;
}

void LibraryModel::insert(std::unique_ptr<Script> script)
{
    if (!script)
        return;
    Change change(*this);
    std::optional<qint64> order = nextOrder();
    if (!order) {
        assignError(noRoomAtTheTop);
        return;
    }
    assignSection(LibrarySection::scripts);
    assignQuery(QString());
    script->setManualOrder(*order);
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
    Change change(*this);
    QSet<QString> taken = takenTitles();
    // The copies take descending numbers below the smallest present.
    qint64 first = -1;
    if (std::optional<qint64> smallest = smallestOrder()) {
        if (*smallest < std::numeric_limits<qint64>::min() + scripts.size()) {
            assignError(noRoomAtTheTop);
            return;
        }
        first = *smallest - 1;
    }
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
        copy->setManualOrder(first - made++);
        copy->setArchived(archived);
        copies.insert(context_.insert(std::move(copy))->id());
    }
    assignQuery(QString());
    assignSelected(copies);
    saveContext();
}

void LibraryModel::pin(const QList<Script*>& scripts)
{
    Change change(*this);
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
        script->setArchived(false);
    }
    removeFromSelection(scripts);
    saveContext();
}

void LibraryModel::requestDeletion(const QList<Script*>& scripts)
{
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
    std::vector<Script*> all = index_->scripts();
    for (Script* script : all) {
        // One restored since the request stays.
        if (pendingDeletion_.contains(script->id()) && script->deletedAt())
            context_.remove(script);
    }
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
    Script* script = renameID_ ? index_->find(*renameID_) : nullptr;
    if (script == nullptr)
        return;
    QString title = renameText_.trimmed();
    if (title == script->title())
        return;
    script->setTitle(title);
    script->setModified(clock_.now());
    saveContext();
}

void LibraryModel::importScript(const QString& filePath)
{
    Change change(*this);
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
    insert(std::move(script));
}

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
        if (position < 0 || position >= count)
            return;
        moving[static_cast<std::size_t>(position)] = true;
    }
    QList<Script*> result;
    result.reserve(count);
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
    return list[static_cast<qsizetype>(target)]->pinned() == script->pinned();
}

void LibraryModel::moveOne(Script* script, int step)
{
    // Step 0 would move the first row to -1: it means no move at all.
    if (step == 0 || !canMoveOne(script, step))
        return;
    qsizetype position = index_->ordered().indexOf(script);
    move({position}, step < 0 ? position - 1 : position + 2);
}

void LibraryModel::libraryAppeared()
{
    Change change(*this);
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

    if (index_->scripts().empty() && !initialized_) {
        insert(makeScript(sampleTitle, sampleBody));
        if (!error_)
            defaults_.setBool(LibraryPreferences::initializedKey, true);
        return;
    }

    if (selected_.isEmpty() && !index_->filtered().isEmpty())
        assignSelected({index_->filtered().first()->id()});
}

void LibraryModel::prepareSearchWhenIdle()
{
    // Steps short enough to leave the window responsive.
    if (!index_->prepareSearch(std::chrono::milliseconds(4)))
        searchPreparation_.start();
}

void LibraryModel::save()
{
    Change change(*this);
    saveContext();
}

void LibraryModel::saveContext()
{
    try {
        saver_.save(context_);
    } catch (const objectstore::StoreError& failure) {
        assignError(QString::fromStdString(failure.what()));
    }
}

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

void LibraryModel::scriptEditedInStore(Script* script)
{
    index_->scriptEdited(script);
    edited_.insert(script);
    schedulePublish();
}

void LibraryModel::schedulePublish()
{
    // Inside an operation the list is announced when it ends; changes from
    // elsewhere are gathered until the event loop runs.
    if (changeDepth_ > 0 || publishScheduled_)
        return;
    publishScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (publishScheduled_)
                publish();
        },
        Qt::QueuedConnection);
}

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
        for (Script* script : std::as_const(edited_)) {
            if (qsizetype at = index_->shownAt(script); at >= 0)
                shown.emplace_back(at, script);
        }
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

void LibraryModel::finishChange()
{
    if (query_ != queryAtStart_) {
        // The search changed: what it hides leaves the selection.
        queryAtStart_ = query_;
        keepShownSelection();
    }
    unsigned changed = pending_;
    pending_ = 0;
    publish();
    struct Announcement {
        Pending flag;
        void (LibraryModel::*signal)();
    };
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
    for (const Announcement& announcement : announcements) {
        if ((changed & announcement.flag) != 0)
            emit(this->*announcement.signal)();
    }
}
