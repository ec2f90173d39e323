#include "Script.h"

#include "ScriptContext.h"
#include "WordCount.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <QTimeZone>

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

using objectstore::PropertyType;
using objectstore::Value;

// Field positions in the stored shape.
enum Field : std::size_t {
    idField,
    titleField,
    bodyField,
    modifiedField,
    createdField,
    manualOrderField,
    pinnedField,
    archivedField,
    deletedAtField,
    wordsField
};

// 2001-01-01 00:00:00 UTC in seconds since 1970-01-01 00:00:00 UTC.
constexpr double referenceDateOffset = 978307200.0;

objectstore::Uuid storedUuid(const QUuid& id)
{
    QByteArray bytes = id.toRfc4122();
    objectstore::Uuid uuid{};
    std::memcpy(uuid.data(), bytes.constData(), uuid.size());
    return uuid;
}

Value storedText(const QString& text)
{
    return text.toStdString();
}

QString fromStoredUtf8(const std::string& utf8)
{
    // A leading U+FEFF belongs to the text; QString::fromUtf8 would drop it as a
    // byte-order mark.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QString text(const Value& value)
{
    return fromStoredUtf8(std::get<std::string>(value));
}

template <typename T>
Value storedOptional(const std::optional<T>& value)
{
    return value ? Value(*value) : Value(std::monostate());
}

template <typename T>
std::optional<T> optional(const Value& value)
{
    if (const auto* present = std::get_if<T>(&value))
        return *present;
    return std::nullopt;
}

} // namespace

Script::Script(const QString& title, const QString& body, QObject* parent)
    : QObject(parent)
    , record_(std::make_shared<objectstore::Record>(entity()))
{
    double created = now();
    record_->setValue(idField, storedUuid(QUuid::createUuid()));
    record_->setValue(titleField, storedText(title));
    record_->setValue(bodyField, storedText(body));
    record_->setValue(modifiedField, created);
    record_->setValue(createdField, created);
}

Script::Script(std::shared_ptr<objectstore::Record> record, QObject* parent)
    : QObject(parent)
    , record_(std::move(record))
{
}

Script::~Script() = default;

const std::shared_ptr<const objectstore::Entity>& Script::entity()
{
    static const std::shared_ptr<const objectstore::Entity> shape = [] {
        auto description = std::make_shared<objectstore::Entity>();
        description->name = "Script";
        auto add = [&](const char* name, PropertyType type, bool optional) -> objectstore::Property& {
            objectstore::Property& property = description->properties.emplace_back();
            property.name = name;
            property.type = type;
            property.optional = optional;
            return property;
        };
        add("id", PropertyType::uuid, false);
        add("title", PropertyType::text, false);
        // Most uses of the library (lists, sync checks) never look at a body.
        add("body", PropertyType::text, false).deferred = true;
        add("modified", PropertyType::real, false);
        add("created", PropertyType::real, true);
        // A reorder renumbers a whole section: kept apart from the texts, it
        // writes a few pages instead of every record's.
        add("manualOrder", PropertyType::integer, true).storedApart = true;
        add("pinned", PropertyType::boolean, false).defaultValue.emplace(false);
        add("archived", PropertyType::boolean, false).defaultValue.emplace(false);
        add("deletedAt", PropertyType::real, true);
        // Kept with the record, so a list of the library needs no body; a store
        // from before gains the counts when it is first opened.
        add("words", PropertyType::integer, true).derived = objectstore::Property::Derivation{
            bodyField, [](const Value& body) -> Value {
                if (const auto* text = std::get_if<std::string>(&body))
                    return static_cast<std::int64_t>(WordCount::count(*text));
                return std::monostate();
            }};
        description->uniqueProperty = idField;
        return std::shared_ptr<const objectstore::Entity>(std::move(description));
    }();
    return shape;
}

QUuid Script::id() const
{
    const auto& uuid = std::get<objectstore::Uuid>(record_->value(idField));
    return QUuid::fromRfc4122(QByteArrayView(uuid.data(), static_cast<qsizetype>(uuid.size())));
}

QString Script::title() const
{
    return text(record_->value(titleField));
}

QString Script::body() const
{
    return fromStoredUtf8(bodyUtf8());
}

const std::string& Script::bodyUtf8() const
{
    // The body is read from the store on first use. One the store can no longer
    // read shows as empty; saving the script then fails with the store's own
    // description, so nothing is written over it unseen.
    try {
        return std::get<std::string>(record_->value(bodyField));
    } catch (const objectstore::StoreError&) {
        static const std::string unreadable;
        return unreadable;
    }
}

const std::string& Script::titleUtf8() const
{
    return std::get<std::string>(record_->value(titleField));
}

double Script::modified() const
{
    return std::get<double>(record_->value(modifiedField));
}

std::optional<double> Script::created() const
{
    return optional<double>(record_->value(createdField));
}

std::optional<qint64> Script::manualOrder() const
{
    if (auto order = optional<std::int64_t>(record_->value(manualOrderField)))
        return qint64{*order};
    return std::nullopt;
}

bool Script::pinned() const
{
    return std::get<bool>(record_->value(pinnedField));
}

bool Script::archived() const
{
    return std::get<bool>(record_->value(archivedField));
}

std::optional<double> Script::deletedAt() const
{
    return optional<double>(record_->value(deletedAtField));
}

qint64 Script::words() const
{
    if (const auto* stored = std::get_if<std::int64_t>(&record_->value(wordsField)))
        return *stored;
    return WordCount::count(bodyUtf8());
}

bool Script::bodyLoaded() const
{
    return record_->isLoaded(bodyField);
}

void Script::write(std::size_t field, Value value, void (Script::*changed)())
{
    // Stored before the signal, so a receiver that reads the field sees the new value.
    record_->setValue(field, std::move(value));
    emit(this->*changed)();
    announceEdited();
}

void Script::announceEdited()
{
    emit edited();
    // Told directly rather than through a connection per script: a library of
    // thousands of scripts would pay for each one at every start.
    if (context_)
        context_->announceEdit(this);
}

void Script::setId(const QUuid& id)
{
    write(idField, storedUuid(id), &Script::idChanged);
}

void Script::setTitle(const QString& title)
{
    write(titleField, storedText(title), &Script::titleChanged);
}

void Script::setBody(const QString& body)
{
    write(bodyField, storedText(body), &Script::bodyChanged);
}

void Script::setModified(double modified)
{
    write(modifiedField, modified, &Script::modifiedChanged);
}

void Script::setCreated(std::optional<double> created)
{
    write(createdField, storedOptional(created), &Script::createdChanged);
}

void Script::setManualOrder(std::optional<qint64> manualOrder)
{
    std::optional<std::int64_t> stored;
    if (manualOrder)
        stored = *manualOrder;
    write(manualOrderField, storedOptional(stored), &Script::manualOrderChanged);
}

void Script::setPinned(bool pinned)
{
    write(pinnedField, pinned, &Script::pinnedChanged);
}

void Script::setArchived(bool archived)
{
    write(archivedField, archived, &Script::archivedChanged);
}

void Script::setDeletedAt(std::optional<double> deletedAt)
{
    write(deletedAtField, storedOptional(deletedAt), &Script::deletedAtChanged);
}

void Script::announceAllFields()
{
    emit idChanged();
    emit titleChanged();
    emit bodyChanged();
    emit modifiedChanged();
    emit createdChanged();
    emit manualOrderChanged();
    emit pinnedChanged();
    emit archivedChanged();
    emit deletedAtChanged();
    announceEdited();
}

double Script::now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - referenceDateOffset;
}

double Script::dateFromDateTime(const QDateTime& dateTime)
{
    return static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0 - referenceDateOffset;
}

QDateTime Script::dateTimeFromDate(double date)
{
    double milliseconds = std::round((date + referenceDateOffset) * 1000.0);
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 9.0e15)
        return {};
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), QTimeZone::utc());
}
