#include "ObjectStore.h"

#include "DurableFile.h"
#include "FileDescriptor.h"
#include "SqliteDatabase.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace objectstore {

namespace {

// The row key of every table: an alias of SQLite's rowid, so it survives VACUUM.
constexpr std::string_view rowKey = "_pk";
// How long opening waits for a lock another connection holds before it reports
// the store as in use.
constexpr int busyTimeoutMilliseconds = 500;
// The page size of stores made from now on; existing stores keep theirs.
constexpr int newStorePageSize = 16384;
// SQLite's page cache of the main context, in KiB.
constexpr int pageCacheKibibytes = 256;

std::string quoted(const fs::path& file)
{
    return "\"" + file.string() + "\"";
}

[[noreturn]] void failToOpen(const fs::path& file, const std::string& reason)
{
    throw StoreError("The store " + quoted(file) + " could not be opened: " + reason + ".");
}

std::string systemMessage(int error)
{
    return std::strerror(error);
}

// SQLite's descriptions lack a full stop and some are terse; these say what
// the user can do with them.
std::string describeOpenFailure(const SqliteError& error)
{
    switch (error.primaryCode()) {
    case SQLITE_NOTADB:
        return "the file is not a database";
    case SQLITE_CORRUPT:
        return "the file is damaged";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "it is in use by another process";
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return "it cannot be written (" + std::string(error.what()) + ")";
    default:
        return error.what();
    }
}

bool fits(const Property& property, const Value& value)
{
    if (std::holds_alternative<std::monostate>(value))
        return property.optional;
    switch (property.type) {
    case PropertyType::text:
        return std::holds_alternative<std::string>(value);
    case PropertyType::integer:
        return std::holds_alternative<std::int64_t>(value);
    case PropertyType::real:
        return std::holds_alternative<double>(value);
    case PropertyType::boolean:
        return std::holds_alternative<bool>(value);
    case PropertyType::blob:
        return std::holds_alternative<Blob>(value);
    case PropertyType::uuid:
        return std::holds_alternative<Uuid>(value);
    }
    return false;
}

Value emptyValue(PropertyType type)
{
    switch (type) {
    case PropertyType::text:
        return std::string();
    case PropertyType::integer:
        return std::int64_t{0};
    case PropertyType::real:
        return 0.0;
    case PropertyType::boolean:
        return false;
    case PropertyType::blob:
        return Blob();
    case PropertyType::uuid:
        return Uuid{};
    }
    return std::monostate();
}

Value initialValue(const Property& property)
{
    if (property.defaultValue && !std::holds_alternative<std::monostate>(*property.defaultValue))
        return *property.defaultValue;
    if (property.optional)
        return std::monostate();
    return emptyValue(property.type);
}

bool hasDefault(const Property& property)
{
    return property.defaultValue && !std::holds_alternative<std::monostate>(*property.defaultValue);
}

// Real numbers get no declared type: a column of REAL affinity would store -0.0
// as the integer 0, and dates must come back bit for bit.
std::string declaredType(PropertyType type)
{
    switch (type) {
    case PropertyType::text:
        return "TEXT";
    case PropertyType::integer:
    case PropertyType::boolean:
        return "INTEGER";
    case PropertyType::real:
        return "";
    case PropertyType::blob:
    case PropertyType::uuid:
        return "BLOB";
    }
    return "";
}

enum class Affinity { integer, text, none, real, numeric };

// SQLite's rules for the affinity of a declared column type.
Affinity affinityOf(std::string declared)
{
    std::transform(declared.begin(), declared.end(), declared.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    auto has = [&](const char* part) { return declared.find(part) != std::string::npos; };
    if (has("INT"))
        return Affinity::integer;
    if (has("CHAR") || has("CLOB") || has("TEXT"))
        return Affinity::text;
    if (has("BLOB") || declared.empty())
        return Affinity::none;
    if (has("REAL") || has("FLOA") || has("DOUB"))
        return Affinity::real;
    return Affinity::numeric;
}

bool affinityFits(PropertyType type, Affinity affinity)
{
    switch (type) {
    case PropertyType::text:
        return affinity == Affinity::text;
    case PropertyType::integer:
    case PropertyType::boolean:
        return affinity == Affinity::integer || affinity == Affinity::numeric;
    case PropertyType::real:
        return affinity == Affinity::none || affinity == Affinity::real;
    case PropertyType::blob:
    case PropertyType::uuid:
        return affinity == Affinity::none;
    }
    return false;
}

std::string hex(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

std::string sqlLiteral(const Value& value)
{
    struct Visitor {
        std::string operator()(std::monostate) const { return "NULL"; }
        std::string operator()(const std::string& text) const { return sqlTextLiteral(text); }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        std::string operator()(double number) const
        {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", number);
            return text;
        }
        std::string operator()(bool flag) const { return flag ? "1" : "0"; }
        std::string operator()(const Blob& blob) const { return "X'" + hex(blob.data(), blob.size()) + "'"; }
        std::string operator()(const Uuid& uuid) const { return "X'" + hex(uuid.data(), uuid.size()) + "'"; }
    };
    return std::visit(Visitor{}, value);
}

std::string columnDefinition(const Property& property, bool unique)
{
    std::string definition = sqlIdentifier(property.name);
    std::string type = declaredType(property.type);
    if (!type.empty())
        definition += " " + type;
    if (hasDefault(property))
        definition += " DEFAULT " + sqlLiteral(*property.defaultValue);
    else if (!property.optional)
        definition += " NOT NULL";
    if (unique)
        definition += " UNIQUE";
    return definition;
}

std::string valueText(const Value& value)
{
    if (const auto* uuid = std::get_if<Uuid>(&value))
        return uuidText(*uuid);
    if (const auto* text = std::get_if<std::string>(&value))
        return "\"" + *text + "\"";
    return sqlLiteral(value);
}

void validate(const Entity& entity)
{
    if (entity.name.empty() || entity.properties.empty())
        throw std::invalid_argument("An entity needs a name and at least one property");
    std::unordered_set<std::string> names;
    for (const Property& property : entity.properties) {
        if (property.name.empty() || property.name == rowKey || !names.insert(property.name).second)
            throw std::invalid_argument("Entity " + entity.name + " has an empty, reserved or repeated property name");
        if (hasDefault(property) && !fits(property, *property.defaultValue))
            throw std::invalid_argument("The default of " + entity.name + "." + property.name
                                        + " does not fit its type");
    }
    if (entity.uniqueProperty && *entity.uniqueProperty >= entity.properties.size())
        throw std::invalid_argument("Entity " + entity.name + " names a unique property it does not have");
    const bool anyDeferred = std::any_of(entity.properties.begin(), entity.properties.end(),
                                         [](const Property& property) { return property.deferred; });
    if (anyDeferred && entity.properties.size() > Entity::maximumPropertiesWithDeferred)
        throw std::invalid_argument("Entity " + entity.name + " has too many properties to defer any");
    if (entity.uniqueProperty && entity.properties[*entity.uniqueProperty].deferred)
        throw std::invalid_argument("The unique property of " + entity.name + " cannot be deferred");
    for (std::size_t index = 0; index < entity.properties.size(); ++index) {
        const Property& property = entity.properties[index];
        if (!property.derived)
            continue;
        const std::size_t from = property.derived->from;
        if (!property.optional || property.deferred || entity.uniqueProperty == index || !property.derived->compute
            || from >= entity.properties.size() || from == index || entity.properties[from].derived)
            throw std::invalid_argument("Entity " + entity.name + " cannot derive " + property.name + " that way");
    }
}

std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8)
           | std::uint32_t{bytes[3]};
}

fs::path companion(const fs::path& file, const char* suffix)
{
    fs::path path = file;
    path += suffix;
    return path;
}

// Whether a write-ahead log beside the file holds anything: after a crash, or a
// fold of the log into the main file that was cut short, the log holds records
// the main file alone lacks.
bool logHoldsPages(const fs::path& file)
{
    std::error_code error;
    const fs::path log = companion(file, "-wal");
    return fs::is_regular_file(fs::symlink_status(log, error)) && fs::file_size(log, error) > 0 && !error;
}

struct Header {
    // Reads go through a write-ahead log (a rollback journal otherwise).
    bool writeAheadLog = false;
};

// Reads the database header ourselves, before SQLite sees the file: a file that
// is not a database, or is shorter than its header says, is refused without
// SQLite touching it.
Header checkHeader(const fs::path& file)
{
    struct stat status {};
    const FileDescriptor fd = openRegularFile(file, O_RDONLY, 0, &status);
    if (fd.get() < 0)
        failToOpen(file, errno == EINVAL ? "it is not a regular file" : systemMessage(errno));
    unsigned char header[100] = {};
    const ssize_t length = ::pread(fd.get(), header, sizeof header, 0);
    if (length < 0)
        failToOpen(file, systemMessage(errno));

    static const char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    if (status.st_size == 0)
        failToOpen(file, "the file is empty");
    std::size_t compared = std::min<std::size_t>(static_cast<std::size_t>(length), sizeof magic);
    if (std::memcmp(header, magic, compared) != 0)
        failToOpen(file, "the file is not a database");
    if (length < static_cast<ssize_t>(sizeof header))
        failToOpen(file, "the file is truncated");

    std::uint32_t pageSize = (std::uint32_t{header[16]} << 8) | header[17];
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        failToOpen(file, "the file is damaged");

    // The log may hold pages the main file has not caught up with; SQLite
    // recovers those, so the size is judged only without a log.
    std::uint32_t pageCount = bigEndian32(header + 28);
    bool pageCountValid = pageCount > 0 && bigEndian32(header + 24) == bigEndian32(header + 92);
    if (!logHoldsPages(file) && pageCountValid
        && static_cast<std::uint64_t>(status.st_size) < std::uint64_t{pageCount} * pageSize)
        failToOpen(file, "the file is truncated");
    return Header{header[18] == 2 && header[19] == 2};
}

// What the store file holds for the entity, compared with what the entity needs.
struct TableShape {
    bool exists = false;
    std::vector<std::size_t> missingProperties;
};

TableShape inspectTable(SqliteDatabase& database, const Entity& entity, const fs::path& file)
{
    TableShape shape;
    {
        SqliteStatement find(database, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1");
        sqlite3_bind_text(find.handle(), 1, entity.name.data(), static_cast<int>(entity.name.size()), SQLITE_STATIC);
        find.step();
        shape.exists = sqlite3_column_int(find.handle(), 0) > 0;
    }
    auto incompatible = [&](const std::string& detail) {
        failToOpen(file, "its contents do not fit this application (" + detail + ")");
    };
    if (!shape.exists)
        incompatible("there is no table " + sqlIdentifier(entity.name));

    struct Column {
        std::string type;
        bool notNull = false;
        bool hasDefault = false;
        bool key = false;
    };
    std::unordered_map<std::string, Column> columns;
    SqliteStatement info(database,
                         "SELECT name, type, \"notnull\", dflt_value IS NOT NULL, pk FROM pragma_table_info(?1)");
    sqlite3_bind_text(info.handle(), 1, entity.name.data(), static_cast<int>(entity.name.size()), SQLITE_STATIC);
    while (info.step()) {
        auto text = [&](int column) {
            const unsigned char* value = sqlite3_column_text(info.handle(), column);
            return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        columns[text(0)] = Column{text(1), sqlite3_column_int(info.handle(), 2) != 0,
                                  sqlite3_column_int(info.handle(), 3) != 0, sqlite3_column_int(info.handle(), 4) != 0};
    }

    auto keyColumn = columns.find(std::string(rowKey));
    if (keyColumn == columns.end() || !keyColumn->second.key || affinityOf(keyColumn->second.type) != Affinity::integer)
        incompatible("the table has no row key " + sqlIdentifier(rowKey));

    for (std::size_t index = 0; index < entity.properties.size(); ++index) {
        const Property& property = entity.properties[index];
        auto found = columns.find(property.name);
        if (found == columns.end()) {
            if (!property.optional && !hasDefault(property))
                incompatible("the column " + sqlIdentifier(property.name) + " is missing");
            shape.missingProperties.push_back(index);
            continue;
        }
        if (!affinityFits(property.type, affinityOf(found->second.type)))
            incompatible("the column " + sqlIdentifier(property.name) + " has the type " + found->second.type);
        columns.erase(found);
    }
    for (const auto& [name, column] : columns) {
        if (name != rowKey && column.notNull && !column.hasDefault)
            incompatible("the column " + sqlIdentifier(name) + " needs values this application does not write");
    }

    if (entity.uniqueProperty) {
        const std::string& uniqueName = entity.properties[*entity.uniqueProperty].name;
        bool uniqueIndexFound = false;
        SqliteStatement indexes(database,
                                "SELECT name FROM pragma_index_list(?1) WHERE \"unique\" = 1 AND partial = 0");
        sqlite3_bind_text(indexes.handle(), 1, entity.name.data(), static_cast<int>(entity.name.size()), SQLITE_STATIC);
        while (!uniqueIndexFound && indexes.step()) {
            std::string indexName = reinterpret_cast<const char*>(sqlite3_column_text(indexes.handle(), 0));
            SqliteStatement parts(database, "SELECT group_concat(name, ',') , count(*) FROM pragma_index_info(?1)");
            sqlite3_bind_text(parts.handle(), 1, indexName.data(), static_cast<int>(indexName.size()), SQLITE_STATIC);
            if (parts.step() && sqlite3_column_int(parts.handle(), 1) == 1) {
                const unsigned char* name = sqlite3_column_text(parts.handle(), 0);
                uniqueIndexFound = name != nullptr && uniqueName == reinterpret_cast<const char*>(name);
            }
        }
        bool missing = std::find(shape.missingProperties.begin(), shape.missingProperties.end(), *entity.uniqueProperty)
                       != shape.missingProperties.end();
        if (!uniqueIndexFound || missing)
            incompatible("the column " + sqlIdentifier(uniqueName) + " is not unique");
    }
    return shape;
}

void syncFolder(const fs::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

constexpr const char* companionSuffixes[] = {"-wal", "-shm", "-journal"};

// SQLite opens the files beside the store by name, beside a linked store's
// target: a FIFO there would hold the open for good, and a device or a link
// would take the store's pages elsewhere. Only regular files are used.
void checkCompanions(const fs::path& file)
{
    std::error_code error;
    fs::path beside = fs::canonical(file, error);
    if (error)
        beside = file;
    for (const char* suffix : companionSuffixes) {
        const fs::path path = companion(beside, suffix);
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            failToOpen(file, "the file " + quoted(path.filename()) + " beside it is not a regular file");
    }
}

// The library is private writing: the store and the files beside it are
// owner-only, also when an older build or a copy made them readable by others.
// SQLite gives the files it creates beside the store the store's own mode.
void makeOwnerOnly(const fs::path& file)
{
    DurableFile::restrictPermissions(file, 0600);
    for (const char* suffix : companionSuffixes)
        DurableFile::restrictPermissions(companion(file, suffix), 0600);
}

void removeWithCompanions(const fs::path& file)
{
    std::error_code ignored;
    fs::remove(file, ignored);
    for (const char* suffix : companionSuffixes)
        fs::remove(companion(file, suffix), ignored);
}

// Builds a new store under a temporary name and moves it into place, so a crash
// while creating never leaves a half-made file under the store's name. Returns
// false when another file took the name meanwhile. With `emptyFile`, the new
// store takes the place of that empty file, as long as it is still there and
// still empty.
bool createStore(const fs::path& file, const Entity& entity, const struct stat* emptyFile = nullptr)
{
    std::random_device random;
    fs::path temporary = file;
    temporary += ".creating-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    try {
        {
            // Made owner-only before SQLite sees it, whatever the umask; SQLite
            // takes an empty file for a new database.
            FileDescriptor made(
                ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
            if (made.get() < 0 || ::fchmod(made.get(), S_IRUSR | S_IWUSR) != 0)
                throw SqliteError(SQLITE_CANTOPEN, systemMessage(errno));
        }
        {
            SqliteDatabase database(temporary.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            // Records of a few kilobytes share a page instead of taking one each,
            // so a fetch reads fewer pages.
            database.execute("PRAGMA page_size = " + std::to_string(newStorePageSize));
            database.execute("PRAGMA locking_mode = EXCLUSIVE; PRAGMA synchronous = FULL");
            if (database.textResult("PRAGMA journal_mode = WAL") != "wal")
                throw SqliteError(SQLITE_ERROR, "the write-ahead log is not available");
            std::string create = "CREATE TABLE " + sqlIdentifier(entity.name) + " (" + sqlIdentifier(rowKey)
                                 + " INTEGER PRIMARY KEY";
            for (std::size_t index = 0; index < entity.properties.size(); ++index)
                create += ", " + columnDefinition(entity.properties[index], entity.uniqueProperty == index);
            create += ")";
            database.execute("BEGIN; " + create + "; COMMIT");
        }
        if (emptyFile != nullptr) {
            struct stat now {};
            const bool unchanged = ::lstat(file.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_size == 0
                                   && now.st_dev == emptyFile->st_dev && now.st_ino == emptyFile->st_ino;
            if (!unchanged) {
                removeWithCompanions(temporary);
                return false;
            }
            if (::rename(temporary.c_str(), file.c_str()) != 0)
                throw SqliteError(SQLITE_CANTOPEN, systemMessage(errno));
        } else if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
            int error = errno;
            if (error == EEXIST) {
                removeWithCompanions(temporary);
                return false;
            }
            // Some file systems cannot refuse to replace in a rename; a hard link can.
            if (error != EINVAL && error != ENOSYS)
                throw SqliteError(SQLITE_CANTOPEN, systemMessage(error));
            if (::link(temporary.c_str(), file.c_str()) != 0) {
                error = errno;
                if (error == EEXIST) {
                    removeWithCompanions(temporary);
                    return false;
                }
                throw SqliteError(SQLITE_CANTOPEN, systemMessage(error));
            }
            ::unlink(temporary.c_str());
        }
        syncFolder(file.parent_path().empty() ? fs::path(".") : file.parent_path());
        return true;
    } catch (const SqliteError& error) {
        removeWithCompanions(temporary);
        failToOpen(file, "a new store could not be created: " + std::string(error.what()));
    }
}

// The process id in the name of a store being built beside `file`
// ("<name>.creating-<pid>-<number>", perhaps with a companion suffix), or 0.
pid_t creatorOf(const std::string& name, const std::string& prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    auto digits = [&rest] {
        std::size_t count = 0;
        while (count < rest.size() && rest[count] >= '0' && rest[count] <= '9')
            ++count;
        std::string_view taken = rest.substr(0, count);
        rest.remove_prefix(count);
        return taken;
    };
    const std::string_view pid = digits();
    if (pid.empty() || pid.size() > 9 || rest.empty() || rest.front() != '-')
        return 0;
    rest.remove_prefix(1);
    if (digits().empty())
        return 0;
    const bool knownSuffix = rest.empty()
                             || std::any_of(std::begin(companionSuffixes), std::end(companionSuffixes),
                                            [&rest](const char* suffix) { return rest == suffix; });
    return knownSuffix ? static_cast<pid_t>(std::stol(std::string(pid))) : 0;
}

// A kill while a new store was being built leaves its files behind for good;
// those of a creator that no longer runs are removed. Only files of this user.
void removeAbandonedCreations(const fs::path& file)
{
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string prefix = file.filename().string() + ".creating-";
    std::error_code error;
    std::vector<fs::path> abandoned;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const pid_t creator = creatorOf(entry->path().filename().string(), prefix);
        if (creator <= 0 || creator == ::getpid())
            continue;
        if (::kill(creator, 0) == 0 || errno != ESRCH)
            continue;
        struct stat status {};
        if (::lstat(entry->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
            abandoned.push_back(entry->path());
    }
    for (const fs::path& path : abandoned)
        ::unlink(path.c_str());
}

void addMissingColumns(SqliteDatabase& database, const Entity& entity, const TableShape& shape)
{
    for (std::size_t index : shape.missingProperties) {
        database.execute("ALTER TABLE " + sqlIdentifier(entity.name) + " ADD COLUMN "
                         + columnDefinition(entity.properties[index], false));
    }
}

Value sqlValue(sqlite3_value* stored, const Property& property)
{
    switch (sqlite3_value_type(stored)) {
    case SQLITE_NULL:
        return hasDefault(property) ? *property.defaultValue : Value(std::monostate());
    case SQLITE_INTEGER:
        if (property.type == PropertyType::boolean)
            return sqlite3_value_int64(stored) != 0;
        if (property.type == PropertyType::real)
            return sqlite3_value_double(stored);
        if (property.type == PropertyType::integer)
            return static_cast<std::int64_t>(sqlite3_value_int64(stored));
        break;
    case SQLITE_FLOAT:
        if (property.type == PropertyType::real)
            return sqlite3_value_double(stored);
        break;
    case SQLITE_TEXT:
        if (property.type == PropertyType::text)
            return std::string(reinterpret_cast<const char*>(sqlite3_value_text(stored)),
                               static_cast<std::size_t>(sqlite3_value_bytes(stored)));
        break;
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(stored));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(stored));
        if (property.type == PropertyType::blob)
            return Blob(bytes, bytes + size);
        if (property.type == PropertyType::uuid && size == 16) {
            Uuid uuid{};
            std::memcpy(uuid.data(), bytes, uuid.size());
            return uuid;
        }
        break;
    }
    }
    throw std::invalid_argument("a stored value does not fit " + property.name);
}

void sqlResult(sqlite3_context* call, const Value& value)
{
    struct Visitor {
        sqlite3_context* call;
        void operator()(std::monostate) const { sqlite3_result_null(call); }
        void operator()(const std::string& text) const
        {
            sqlite3_result_text64(call, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        void operator()(std::int64_t number) const { sqlite3_result_int64(call, number); }
        void operator()(double number) const { sqlite3_result_double(call, number); }
        void operator()(bool flag) const { sqlite3_result_int(call, flag ? 1 : 0); }
        void operator()(const Blob& blob) const
        {
            static const std::uint8_t nothing = 0;
            sqlite3_result_blob64(call, blob.empty() ? &nothing : blob.data(), blob.size(), SQLITE_TRANSIENT);
        }
        void operator()(const Uuid& uuid) const
        {
            sqlite3_result_blob(call, uuid.data(), static_cast<int>(uuid.size()), SQLITE_TRANSIENT);
        }
    };
    std::visit(Visitor{call}, value);
}

// Rows stored before a derived property existed gain its value, in one statement
// inside the opening transaction. A source value that does not fit its property
// (a damaged row) leaves the derived one absent.
void fillDerived(SqliteDatabase& database, const Entity& entity, const TableShape& shape)
{
    for (std::size_t index : shape.missingProperties) {
        const Property& property = entity.properties[index];
        if (!property.derived)
            continue;
        const Property& source = entity.properties[property.derived->from];
        struct Derivation {
            const Property* source;
            const Property::Derivation* derivation;
        } derivation{&source, &*property.derived};
        auto derive = [](sqlite3_context* call, int, sqlite3_value** arguments) {
            const auto* how = static_cast<const Derivation*>(sqlite3_user_data(call));
            try {
                sqlResult(call, how->derivation->compute(sqlValue(arguments[0], *how->source)));
            } catch (const std::invalid_argument&) {
                sqlite3_result_null(call);
            } catch (const std::exception& error) {
                sqlite3_result_error(call, error.what(), -1);
            }
        };
        constexpr const char* function = "objectstore_derive";
        if (sqlite3_create_function_v2(database.handle(), function, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &derivation,
                                       derive, nullptr, nullptr, nullptr)
            != SQLITE_OK)
            database.fail(sqlite3_errcode(database.handle()));
        try {
            database.execute("UPDATE " + sqlIdentifier(entity.name) + " SET " + sqlIdentifier(property.name) + " = "
                             + function + "(" + sqlIdentifier(source.name) + ")");
        } catch (...) {
            sqlite3_create_function_v2(database.handle(), function, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
            throw;
        }
        sqlite3_create_function_v2(database.handle(), function, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
    }
}

// A first look at the store before anything may write to it: a file that turns
// out unusable is left exactly as it was, with nothing created beside it.
void probe(const fs::path& file, const Entity& entity, const Header& header)
{
    try {
        if (!header.writeAheadLog || !logHoldsPages(file)
            || fs::exists(fs::symlink_status(companion(file, "-journal")))) {
            // The main file alone, through a connection that can neither lock nor
            // write.
            SqliteDatabase look(SqliteDatabase::immutableUri(file), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
            inspectTable(look, entity, file);
            return;
        }
        // The main file may be inconsistent on its own (a fold of the log cut
        // short) while its log holds every record: judge the pair as SQLite's
        // recovery reads it. The log is read into memory (exclusive locking
        // needs no shared-memory file), never folded in or removed, and nothing
        // is written; every page is checked, as the fold at the next close would
        // otherwise write the log into a damaged file.
        SqliteDatabase look(file.string(), SQLITE_OPEN_READWRITE);
        sqlite3_db_config(look.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        look.execute("PRAGMA locking_mode = EXCLUSIVE; PRAGMA query_only = 1");
        sqlite3_busy_timeout(look.handle(), busyTimeoutMilliseconds);
        inspectTable(look, entity, file);
        if (look.textResult("PRAGMA quick_check") != "ok")
            failToOpen(file, "the file is damaged");
    } catch (const SqliteError& failure) {
        failToOpen(file, describeOpenFailure(failure));
    }
}

} // namespace

std::string uuidText(const Uuid& uuid)
{
    std::string digits = hex(uuid.data(), uuid.size());
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4)
           + "-" + digits.substr(20);
}

std::size_t Entity::indexOf(std::string_view propertyName) const
{
    for (std::size_t index = 0; index < properties.size(); ++index) {
        if (properties[index].name == propertyName)
            return index;
    }
    throw std::out_of_range("Entity " + name + " has no property " + std::string(propertyName));
}

// ---- Record

Record::Record(std::shared_ptr<const Entity> entity)
    : entity_(std::move(entity))
{
    values_.reserve(entity_->properties.size());
    for (const Property& property : entity_->properties)
        values_.push_back(initialValue(property));
    for (std::size_t index = 0; index < values_.size(); ++index)
        derive(index);
}

void Record::derive(std::size_t source)
{
    for (std::size_t index = 0; index < values_.size(); ++index) {
        const Property& property = entity_->properties[index];
        if (property.derived && property.derived->from == source) {
            keepSaved(index);
            values_[index] = property.derived->compute(values_[source]);
            writtenColumns_ |= columnBit(index);
        }
    }
}

void Record::keepSaved(std::size_t property)
{
    if (!changed_)
        return;
    for (const auto& [kept, value] : savedValues_) {
        if (kept == property)
            return;
    }
    savedValues_.emplace_back(property, std::move(values_[property]));
}

const Value& Record::value(std::size_t property) const
{
    const Value& stored = values_.at(property);
    if ((unread_ & bit(property)) == 0)
        return stored;
    if (context_ == nullptr)
        throw StoreError("The value of " + entity_->name + "." + entity_->properties[property].name
                         + " was not read before the record left its store.");
    context_->readDeferred(*this);
    return stored;
}

bool Record::isLoaded(std::size_t property) const
{
    return property < values_.size() && (unread_ & bit(property)) == 0;
}

void Record::setValue(std::size_t property, Value value)
{
    const Property& description = entity_->properties.at(property);
    if (!fits(description, value))
        throw std::invalid_argument("The value does not fit " + entity_->name + "." + description.name);
    if (description.derived)
        throw std::invalid_argument(entity_->name + "." + description.name + " is kept by the store");
    if (context_ != nullptr)
        context_->recordWillChange(*this);
    keepSaved(property);
    values_[property] = std::move(value);
    unread_ &= ~bit(property);
    writtenColumns_ |= columnBit(property);
    derive(property);
}

// ---- Context

Context::Context(Container& container, SqliteDatabase& database)
    : container_(container)
    , database_(database)
    , entity_(*container.entity())
{
    // Every record read stays in memory here, so SQLite's own cache only has to
    // hold the tree's inner pages; a large one costs a first fetch fresh memory.
    database_.execute("PRAGMA cache_size = -" + std::to_string(pageCacheKibibytes));
    std::string table = sqlIdentifier(entity_.name);
    std::string columns;
    std::string parameters;
    std::string assignments;
    for (std::size_t index = 0; index < entity_.properties.size(); ++index) {
        std::string separator = index == 0 ? "" : ", ";
        std::string name = sqlIdentifier(entity_.properties[index].name);
        columns += separator + name;
        parameters += separator + "?" + std::to_string(index + 1);
        assignments += separator + name + " = ?" + std::to_string(index + 1);
    }
    std::string key = sqlIdentifier(rowKey);
    insertStatement_ = std::make_unique<SqliteStatement>(database_, "INSERT INTO " + table + " (" + columns
                                                                        + ") VALUES (" + parameters + ")");
    updateStatement_ = std::make_unique<SqliteStatement>(database_,
                                                         "UPDATE " + table + " SET " + assignments + " WHERE " + key
                                                             + " = ?" + std::to_string(entity_.properties.size() + 1));
    deleteStatement_ = std::make_unique<SqliteStatement>(database_, "DELETE FROM " + table + " WHERE " + key + " = ?1");
    for (std::size_t index = 0; index < entity_.properties.size(); ++index) {
        if (entity_.properties[index].deferred)
            deferredProperties_.push_back(index);
    }
    if (entity_.uniqueProperty) {
        releaseUniqueStatement_ = std::make_unique<SqliteStatement>(
            database_, "UPDATE " + table + " SET " + sqlIdentifier(entity_.properties[*entity_.uniqueProperty].name)
                           + " = ?1 WHERE " + key + " = ?2");
    }
}

Context::~Context()
{
    for (auto& record : saved_) {
        // A record someone still holds keeps its values once the store closes.
        if (record->unread_ != 0 && record.use_count() > 1) {
            try {
                readDeferred(*record);
            } catch (const StoreError&) {
                // Reading it later reports that it was never read.
            }
        }
        record->context_ = nullptr;
    }
    for (auto& record : inserted_)
        record->context_ = nullptr;
}

void Context::recordWillChange(Record& record)
{
    if (record.rowId_ && !record.changed_) {
        record.changed_ = true;
        record.savedUnread_ = record.unread_;
        changed_.push_back(&record);
    }
}

std::vector<std::shared_ptr<Record>> Context::fetch()
{
    if (!loaded_)
        loadRecords();
    std::vector<std::shared_ptr<Record>> records;
    records.reserve(saved_.size() + inserted_.size());
    for (const auto& record : saved_) {
        if (!record->deleted_)
            records.push_back(record);
    }
    records.insert(records.end(), inserted_.begin(), inserted_.end());
    return records;
}

void Context::loadRecords()
{
    // Deferred columns stay in the file until asked for.
    std::string select = "SELECT " + sqlIdentifier(rowKey);
    for (const Property& property : entity_.properties) {
        if (!property.deferred)
            select += ", " + sqlIdentifier(property.name);
    }
    select += " FROM " + sqlIdentifier(entity_.name) + " ORDER BY " + sqlIdentifier(rowKey);

    // Records saved before the first fetch are already known and keep their
    // objects (and any unsaved changes); the rest are read. Nothing is kept
    // unless the whole read succeeds.
    std::vector<std::shared_ptr<Record>> ordered;
    try {
        SqliteStatement statement(database_, select);
        std::unordered_map<std::int64_t, std::shared_ptr<Record>> known;
        for (auto& record : saved_)
            known.emplace(*record->rowId_, record);
        while (statement.step()) {
            std::int64_t row = sqlite3_column_int64(statement.handle(), 0);
            auto existing = known.find(row);
            ordered.push_back(existing != known.end() ? existing->second : readRow(statement));
        }
    } catch (const SqliteError& error) {
        throw StoreError("The store " + quoted(container_.file()) + " could not be read: " + error.what() + ".");
    }
    for (auto& record : ordered) {
        if (record->context_ == nullptr)
            record->context_ = this;
    }
    saved_ = std::move(ordered);
    loaded_ = true;
}

std::shared_ptr<Record> Context::readRow(SqliteStatement& select)
{
    sqlite3_stmt* statement = select.handle();
    auto record = std::make_shared<Record>(container_.entity());
    std::int64_t row = sqlite3_column_int64(statement, 0);
    record->rowId_ = row;
    int column = 1;
    for (std::size_t index = 0; index < entity_.properties.size(); ++index) {
        const Property& property = entity_.properties[index];
        if (property.deferred) {
            record->values_[index] = std::monostate();
            record->unread_ |= Record::bit(index);
            continue;
        }
        record->values_[index] = columnValue(statement, column++, property, row);
    }
    return record;
}

Value Context::columnValue(sqlite3_stmt* statement, int column, const Property& property, std::int64_t row) const
{
    int storage = sqlite3_column_type(statement, column);
    auto damaged = [&](const char* problem) -> StoreError {
        return StoreError("The store " + quoted(container_.file()) + " holds a damaged record (row "
                          + std::to_string(row) + "): " + sqlIdentifier(property.name) + " " + problem + ".");
    };
    if (storage == SQLITE_NULL) {
        if (hasDefault(property))
            return *property.defaultValue;
        if (property.optional)
            return std::monostate();
        throw damaged("has no value");
    }
    switch (property.type) {
    case PropertyType::text:
        if (storage != SQLITE_TEXT)
            throw damaged("is not text");
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    case PropertyType::integer:
        if (storage != SQLITE_INTEGER)
            throw damaged("is not an integer");
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case PropertyType::real:
        if (storage != SQLITE_FLOAT && storage != SQLITE_INTEGER)
            throw damaged("is not a number");
        return sqlite3_column_double(statement, column);
    case PropertyType::boolean:
        if (storage != SQLITE_INTEGER)
            throw damaged("is not a Boolean");
        return sqlite3_column_int64(statement, column) != 0;
    case PropertyType::blob: {
        if (storage != SQLITE_BLOB)
            throw damaged("is not data");
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
        return Blob(bytes, bytes + sqlite3_column_bytes(statement, column));
    }
    case PropertyType::uuid: {
        if (storage != SQLITE_BLOB || sqlite3_column_bytes(statement, column) != 16)
            throw damaged("is not a UUID");
        Uuid uuid{};
        std::memcpy(uuid.data(), sqlite3_column_blob(statement, column), uuid.size());
        return uuid;
    }
    }
    return std::monostate();
}

void Context::readDeferred(const Record& record)
{
    if (record.unread_ == 0 || !record.rowId_)
        return;
    const std::int64_t row = *record.rowId_;
    auto failed = [&](const std::string& reason) {
        return StoreError("The store " + quoted(container_.file()) + " could not be read: " + reason + ".");
    };
    try {
        if (!deferredStatement_) {
            std::string select = "SELECT ";
            for (std::size_t index : deferredProperties_)
                select += (index == deferredProperties_.front() ? "" : ", ")
                          + sqlIdentifier(entity_.properties[index].name);
            select += " FROM " + sqlIdentifier(entity_.name) + " WHERE " + sqlIdentifier(rowKey) + " = ?1";
            deferredStatement_ = std::make_unique<SqliteStatement>(database_, select);
        }
        SqliteStatement& statement = *deferredStatement_;
        sqlite3_bind_int64(statement.handle(), 1, row);
        if (!statement.step()) {
            statement.reset();
            throw failed("row " + std::to_string(row) + " is missing");
        }
        // Decoded in full before anything is kept, so a damaged value leaves the
        // record as it was.
        std::vector<std::pair<std::size_t, Value>> read;
        try {
            for (std::size_t column = 0; column < deferredProperties_.size(); ++column) {
                const std::size_t index = deferredProperties_[column];
                if (record.unread_ & Record::bit(index))
                    read.emplace_back(index, columnValue(statement.handle(), static_cast<int>(column),
                                                         entity_.properties[index], row));
            }
        } catch (...) {
            statement.reset();
            throw;
        }
        statement.reset();
        for (auto& [index, value] : read) {
            record.values_[index] = std::move(value);
            record.unread_ &= ~Record::bit(index);
        }
    } catch (const SqliteError& error) {
        throw failed(error.what());
    }
}

void Context::visit(const std::vector<const Record*>& records, std::size_t property,
                    const std::function<void(std::size_t position, const Value& value)>& use)
{
    const Property& description = entity_.properties.at(property);
    std::vector<std::pair<std::int64_t, std::size_t>> unread;
    for (std::size_t position = 0; position < records.size(); ++position) {
        const Record& record = *records[position];
        if (record.context_ != this)
            throw std::invalid_argument("The record is not in this context");
        if ((record.unread_ & Record::bit(property)) != 0 && record.rowId_)
            unread.emplace_back(*record.rowId_, position);
        else
            use(position, record.values_[property]);
    }
    if (unread.empty())
        return;
    std::sort(unread.begin(), unread.end());
    // Many rows are read in one pass over the table from the first of them; a few
    // are looked up one by one.
    const bool scan = unread.size() >= 64;
    auto& statement = (scan ? visitScans_ : visitStatements_)[property];
    const Value absent;
    try {
        if (!statement) {
            const std::string table = sqlIdentifier(entity_.name);
            const std::string key = sqlIdentifier(rowKey);
            statement = std::make_unique<SqliteStatement>(
                database_, scan ? "SELECT " + key + ", " + sqlIdentifier(description.name) + " FROM " + table
                                      + " WHERE " + key + " >= ?1 ORDER BY " + key
                                : "SELECT " + key + ", " + sqlIdentifier(description.name) + " FROM " + table
                                      + " WHERE " + key + " = ?1");
        }
        auto valueOf = [&](std::int64_t row) -> std::optional<Value> {
            try {
                return columnValue(statement->handle(), 1, description, row);
            } catch (const StoreError&) {
                // A damaged value is passed over like a missing one.
                return std::nullopt;
            }
        };
        if (scan) {
            sqlite3_bind_int64(statement->handle(), 1, unread.front().first);
            std::size_t next = 0;
            while (next < unread.size() && statement->step()) {
                const std::int64_t row = sqlite3_column_int64(statement->handle(), 0);
                for (; next < unread.size() && unread[next].first < row; ++next)
                    use(unread[next].second, absent);
                if (next < unread.size() && unread[next].first == row) {
                    const std::optional<Value> value = valueOf(row);
                    use(unread[next++].second, value ? *value : absent);
                }
            }
            statement->reset();
            for (; next < unread.size(); ++next)
                use(unread[next].second, absent);
            return;
        }
        for (const auto& [row, position] : unread) {
            sqlite3_bind_int64(statement->handle(), 1, row);
            std::optional<Value> value;
            if (statement->step())
                value = valueOf(row);
            statement->reset();
            use(position, value ? *value : absent);
        }
    } catch (const SqliteError& error) {
        if (statement)
            statement->reset();
        throw StoreError("The store " + quoted(container_.file()) + " could not be read: " + error.what() + ".");
    } catch (...) {
        if (statement)
            statement->reset();
        throw;
    }
}

void Context::insert(const std::shared_ptr<Record>& record)
{
    if (!record || record->entity_ != container_.entity())
        throw std::invalid_argument("The record is not of this store's entity");
    if (record->context_ == this)
        return;
    if (record->context_ != nullptr)
        throw std::invalid_argument("The record belongs to another context");
    if (record->unread_ != 0)
        throw std::invalid_argument("The record has values its old store never read");
    record->context_ = this;
    record->rowId_.reset();
    record->changed_ = false;
    record->savedValues_.clear();
    record->writtenColumns_ = 0;
    record->deleted_ = false;
    inserted_.push_back(record);
}

void Context::remove(Record& record)
{
    if (record.context_ != this)
        throw std::invalid_argument("The record is not in this context");
    if (record.deleted_)
        return;
    if (!record.rowId_) {
        auto found = std::find_if(inserted_.begin(), inserted_.end(),
                                  [&](const auto& candidate) { return candidate.get() == &record; });
        // Detach before erasing: the erased pointer may be the record's last owner.
        detach(record);
        inserted_.erase(found);
        return;
    }
    record.deleted_ = true;
    deleted_.push_back(&record);
}

bool Context::hasChanges() const
{
    return !inserted_.empty() || !changed_.empty() || !deleted_.empty();
}

void Context::detach(Record& record)
{
    record.context_ = nullptr;
    record.rowId_.reset();
    record.changed_ = false;
    record.savedValues_.clear();
    record.writtenColumns_ = 0;
    record.deleted_ = false;
}

namespace {

void bindValue(sqlite3_stmt* handle, int parameter, const Value& value)
{
    if (std::holds_alternative<std::monostate>(value)) {
        sqlite3_bind_null(handle, parameter);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        sqlite3_bind_text64(handle, parameter, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        sqlite3_bind_int64(handle, parameter, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
        sqlite3_bind_double(handle, parameter, *real);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        sqlite3_bind_int(handle, parameter, *flag ? 1 : 0);
    } else if (const auto* blob = std::get_if<Blob>(&value)) {
        // A zero-length blob must still be a blob, not NULL.
        static const std::uint8_t nothing = 0;
        sqlite3_bind_blob64(handle, parameter, blob->empty() ? &nothing : blob->data(), blob->size(), SQLITE_STATIC);
    } else if (const auto* uuid = std::get_if<Uuid>(&value)) {
        sqlite3_bind_blob(handle, parameter, uuid->data(), static_cast<int>(uuid->size()), SQLITE_STATIC);
    }
}

} // namespace

void Context::bindValues(SqliteStatement& statement, const Record& record, int firstParameter)
{
    for (std::size_t index = 0; index < record.values_.size(); ++index)
        bindValue(statement.handle(), firstParameter + static_cast<int>(index), record.values_[index]);
}

SqliteStatement& Context::updateStatement(std::uint64_t columns)
{
    const std::size_t count = entity_.properties.size();
    auto written = [columns](std::size_t index) {
        return (columns & Record::columnBit(index)) == Record::columnBit(index);
    };
    bool all = true;
    for (std::size_t index = 0; index < count && all; ++index)
        all = written(index);
    if (all)
        return *updateStatement_;
    auto found = columnUpdates_.find(columns);
    if (found == columnUpdates_.end()) {
        std::string assignments;
        int parameter = 0;
        for (std::size_t index = 0; index < count; ++index) {
            if (!written(index))
                continue;
            if (parameter++ > 0)
                assignments += ", ";
            assignments += sqlIdentifier(entity_.properties[index].name) + " = ?" + std::to_string(parameter);
        }
        auto statement = std::make_unique<SqliteStatement>(
            database_, "UPDATE " + sqlIdentifier(entity_.name) + " SET " + assignments + " WHERE "
                           + sqlIdentifier(rowKey) + " = ?" + std::to_string(parameter + 1));
        found = columnUpdates_.emplace(columns, std::move(statement)).first;
    }
    return *found->second;
}

std::string Context::describeSaveFailure(const std::exception& error, const Record* record) const
{
    const auto* sqlite = dynamic_cast<const SqliteError*>(&error);
    if (sqlite != nullptr && sqlite->code() == SQLITE_CONSTRAINT_UNIQUE && record != nullptr
        && entity_.uniqueProperty) {
        const Property& unique = entity_.properties[*entity_.uniqueProperty];
        return "The changes could not be saved: another " + entity_.name + " record already has the " + unique.name
               + " " + valueText(record->values_[*entity_.uniqueProperty]) + ".";
    }
    return "The changes could not be saved: " + std::string(error.what()) + ".";
}

void Context::save()
{
    if (!hasChanges())
        return;

    // A deleted record keeps its values once it leaves: deferred values not read
    // yet are read first, before anything is written. A changed record writes only
    // the values written since its last save, so what it never read stays in the
    // file untouched.
    for (const Record* record : deleted_)
        readDeferred(*record);

    // SQLite keeps no NaN (it would come back as an absent value): refuse it
    // before anything is written.
    auto checkNumbers = [&](const Record& record) {
        for (std::size_t index = 0; index < record.values_.size(); ++index) {
            const auto* real = std::get_if<double>(&record.values_[index]);
            if (real != nullptr && std::isnan(*real))
                throw StoreError("The changes could not be saved: " + entity_.name + "."
                                 + entity_.properties[index].name + " is not a number.");
        }
    };
    for (const auto& record : inserted_)
        checkNumbers(*record);
    for (const Record* record : changed_) {
        if (!record->deleted_)
            checkNumbers(*record);
    }

    std::vector<std::int64_t> newRows;
    const Record* current = nullptr;
    try {
        database_.execute("BEGIN IMMEDIATE");
        for (const Record* record : deleted_) {
            current = record;
            sqlite3_bind_int64(deleteStatement_->handle(), 1, *record->rowId_);
            deleteStatement_->step();
            deleteStatement_->reset();
        }
        // SQLite checks uniqueness row by row, so a unique value handed from one
        // record to another in this save (ids swapped, or passed along) would be
        // refused in one of the two orders. Records whose unique value changed
        // first let go of their old one; only the final state has to be unique.
        if (releaseUniqueStatement_) {
            const std::size_t unique = *entity_.uniqueProperty;
            for (const Record* record : changed_) {
                const auto saved = std::find_if(record->savedValues_.begin(), record->savedValues_.end(),
                                                [unique](const auto& kept) { return kept.first == unique; });
                if (record->deleted_ || saved == record->savedValues_.end() || record->values_[unique] == saved->second)
                    continue;
                current = record;
                // A blob of nine bytes: unlike any UUID, number or text, and
                // distinct per row.
                std::uint8_t standIn[9] = {0xFF};
                const auto row = static_cast<std::uint64_t>(*record->rowId_);
                for (int byte = 0; byte < 8; ++byte)
                    standIn[1 + byte] = static_cast<std::uint8_t>(row >> (56 - 8 * byte));
                sqlite3_bind_blob(releaseUniqueStatement_->handle(), 1, standIn, sizeof standIn, SQLITE_TRANSIENT);
                sqlite3_bind_int64(releaseUniqueStatement_->handle(), 2, *record->rowId_);
                releaseUniqueStatement_->step();
                releaseUniqueStatement_->reset();
            }
        }
        for (const Record* record : changed_) {
            if (record->deleted_ || record->writtenColumns_ == 0)
                continue;
            current = record;
            SqliteStatement& update = updateStatement(record->writtenColumns_);
            int parameter = 0;
            for (std::size_t index = 0; index < record->values_.size(); ++index) {
                const std::uint64_t column = Record::columnBit(index);
                if ((record->writtenColumns_ & column) == column)
                    bindValue(update.handle(), ++parameter, record->values_[index]);
            }
            sqlite3_bind_int64(update.handle(), parameter + 1, *record->rowId_);
            update.step();
            update.reset();
        }
        newRows.reserve(inserted_.size());
        for (const auto& record : inserted_) {
            current = record.get();
            bindValues(*insertStatement_, *record, 1);
            insertStatement_->step();
            insertStatement_->reset();
            newRows.push_back(sqlite3_last_insert_rowid(database_.handle()));
        }
        current = nullptr;
        database_.execute("COMMIT");
    } catch (const std::exception& error) {
        insertStatement_->reset();
        updateStatement_->reset();
        for (auto& [columns, update] : columnUpdates_) {
            if (update)
                update->reset();
        }
        deleteStatement_->reset();
        if (releaseUniqueStatement_)
            releaseUniqueStatement_->reset();
        if (database_.inTransaction()) {
            try {
                database_.execute("ROLLBACK");
            } catch (const SqliteError&) {
                // The transaction is gone either way; SQLite rolled it back itself.
            }
        }
        throw StoreError(describeSaveFailure(error, current));
    }

    // Written: now the records take their new states.
    for (Record* record : changed_) {
        record->changed_ = false;
        record->savedValues_.clear();
        record->writtenColumns_ = 0;
    }
    if (!deleted_.empty()) {
        std::unordered_set<const Record*> gone(deleted_.begin(), deleted_.end());
        for (Record* record : deleted_)
            detach(*record);
        std::erase_if(saved_, [&](const auto& record) { return gone.count(record.get()) > 0; });
    }
    for (std::size_t index = 0; index < inserted_.size(); ++index) {
        auto& record = inserted_[index];
        record->rowId_ = newRows[index];
        record->writtenColumns_ = 0;
        saved_.push_back(std::move(record));
    }
    inserted_.clear();
    changed_.clear();
    deleted_.clear();
}

void Context::rollback()
{
    for (auto& record : inserted_)
        detach(*record);
    inserted_.clear();
    for (Record* record : changed_) {
        for (auto& [property, value] : record->savedValues_)
            record->values_[property] = std::move(value);
        record->unread_ = record->savedUnread_;
        record->changed_ = false;
        record->savedValues_.clear();
        record->writtenColumns_ = 0;
    }
    changed_.clear();
    for (Record* record : deleted_)
        record->deleted_ = false;
    deleted_.clear();
}

// ---- Container

Container::Container(fs::path file, std::shared_ptr<const Entity> entity, std::unique_ptr<SqliteDatabase> database)
    : file_(std::move(file))
    , entity_(std::move(entity))
    , database_(std::move(database))
{
    mainContext_.reset(new Context(*this, *database_));
}

Container::~Container()
{
    // Statements go before the connection.
    mainContext_.reset();
}

std::unique_ptr<Container> Container::open(const fs::path& file, std::shared_ptr<const Entity> entity)
{
    if (!entity)
        throw std::invalid_argument("A store needs an entity");
    validate(*entity);

    checkCompanions(file);
    std::error_code error;
    fs::file_status status = fs::status(file, error);
    if (error && error != std::errc::no_such_file_or_directory)
        failToOpen(file, error.message());
    if (!fs::exists(status)) {
        // Another process may have made the file meanwhile; then it is checked
        // like any existing file.
        createStore(file, *entity);
        status = fs::status(file, error);
    }
    if (fs::is_directory(status))
        failToOpen(file, "a folder is in its place");
    if (!fs::is_regular_file(status))
        failToOpen(file, "it is not a regular file");

    // SQLite leaves an empty file behind when a store is opened and never
    // written: it holds nothing to lose, so it becomes a new store.
    struct stat emptyFile {};
    if (::lstat(file.c_str(), &emptyFile) == 0 && S_ISREG(emptyFile.st_mode) && emptyFile.st_size == 0
        && !logHoldsPages(file))
        createStore(file, *entity, &emptyFile);

    makeOwnerOnly(file);
    const Header header = checkHeader(file);
    probe(file, *entity, header);

    std::unique_ptr<SqliteDatabase> database;
    try {
        database = std::make_unique<SqliteDatabase>(file.string(), SQLITE_OPEN_READWRITE);
        if (sqlite3_db_readonly(database->handle(), "main") == 1)
            failToOpen(file, "it cannot be written (" + systemMessage(EACCES) + ")");
        // Exclusive for the whole run: one application instance owns the library,
        // and the write-ahead log needs no shared-memory file.
        database->execute("PRAGMA locking_mode = EXCLUSIVE");
        sqlite3_busy_timeout(database->handle(), busyTimeoutMilliseconds);
        database->execute("BEGIN EXCLUSIVE");
        TableShape shape = inspectTable(*database, *entity, file);
        addMissingColumns(*database, *entity, shape);
        fillDerived(*database, *entity, shape);
        database->execute("COMMIT");
        if (database->textResult("PRAGMA journal_mode = WAL") != "wal")
            failToOpen(file, "its write-ahead log is not available");
        // A save that returned survives a crash or a power cut.
        database->execute("PRAGMA synchronous = FULL");
    } catch (const SqliteError& failure) {
        failToOpen(file, describeOpenFailure(failure));
    }
    removeAbandonedCreations(file);
    return std::unique_ptr<Container>(new Container(file, std::move(entity), std::move(database)));
}

} // namespace objectstore
