#include "ObjectStore.h"
#include "SqliteDatabase.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace objectstore;

namespace {

// A small entity with one property of every kind.
enum NoteField : std::size_t { keyField, textField, countField, whenField, maybeField, flagField, payloadField };

std::shared_ptr<const Entity> noteEntity()
{
    static const std::shared_ptr<const Entity> entity = [] {
        auto note = std::make_shared<Entity>();
        note->name = "Note";
        auto add = [&](const char* name, PropertyType type, bool optional) -> Property& {
            Property& property = note->properties.emplace_back();
            property.name = name;
            property.type = type;
            property.optional = optional;
            return property;
        };
        add("key", PropertyType::uuid, false);
        add("text", PropertyType::text, false);
        add("count", PropertyType::integer, true);
        add("when", PropertyType::real, false);
        add("maybe", PropertyType::real, true);
        add("flag", PropertyType::boolean, false).defaultValue.emplace(false);
        add("payload", PropertyType::blob, true);
        note->uniqueProperty = keyField;
        return std::shared_ptr<const Entity>(std::move(note));
    }();
    return entity;
}

Uuid keyNumber(int number)
{
    Uuid key {};
    key[0] = 0xA0;
    key[14] = static_cast<std::uint8_t>(number >> 8);
    key[15] = static_cast<std::uint8_t>(number);
    return key;
}

std::shared_ptr<Record> note(int number, const std::string& text = "note")
{
    auto record = std::make_shared<Record>(noteEntity());
    record->setValue(keyField, keyNumber(number));
    record->setValue(textField, text);
    record->setValue(whenField, double(number));
    return record;
}

std::string textOf(const Record& record)
{
    return std::get<std::string>(record.value(textField));
}

std::vector<std::string> texts(Context& context)
{
    std::vector<std::string> result;
    for (const auto& record : context.fetch())
        result.push_back(textOf(*record));
    return result;
}

std::string bytesOf(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::string bytes(fs::file_size(file), '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void writeBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::set<std::string> listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Every regular file of the folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = bytesOf(entry.path());
    }
    return files;
}

void rawSql(const fs::path& file, const std::string& sql)
{
    SqliteDatabase database(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    database.execute(sql);
}

std::int64_t rawCount(const fs::path& file, const std::string& sql)
{
    SqliteDatabase database(file.string(), SQLITE_OPEN_READWRITE);
    return std::stoll(database.textResult(sql));
}

class ObjectStoreTest : public ::testing::Test {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/objectstore-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        file_ = folder_ / "library.store";
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::unique_ptr<Container> open() { return Container::open(file_, noteEntity()); }

    // A store with `count` saved notes, closed again.
    void makeStore(int count, std::size_t textLength = 8)
    {
        auto container = open();
        for (int number = 0; number < count; ++number)
            container->mainContext().insert(note(number, std::string(textLength, char('a' + number % 26))));
        container->mainContext().save();
    }

    fs::path folder_;
    fs::path file_;
};

// ---- Values come back exactly

TEST_F(ObjectStoreTest, EveryValueComesBackExactly)
{
    const double awkward[] = { -0.0, 0.0, 0.1, 1.0 / 3.0, std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               9007199254740993.0, 1e15, -7.25e-310, 788918400.123456789 };
    const std::int64_t integers[] = { std::numeric_limits<std::int64_t>::min(), -1, 0,
                                      std::numeric_limits<std::int64_t>::max() };
    std::vector<std::vector<Value>> written;
    {
        auto container = open();
        int number = 0;
        for (double date : awkward) {
            auto record = note(number);
            record->setValue(textField, std::string("caf\xC3\xA9 \0 nul", 11));
            record->setValue(whenField, date);
            record->setValue(maybeField, -date);
            record->setValue(countField, integers[number % 4]);
            record->setValue(flagField, number % 2 == 1);
            // An empty blob is a value, not an absent one.
            record->setValue(payloadField, number % 3 == 0 ? Value(Blob {}) : Value(Blob { 0, 255, std::uint8_t(number) }));
            container->mainContext().insert(record);
            ++number;
        }
        auto absent = note(number);
        container->mainContext().insert(absent);
        container->mainContext().save();
        for (const auto& record : container->mainContext().fetch()) {
            std::vector<Value> values;
            for (std::size_t index = 0; index < noteEntity()->properties.size(); ++index)
                values.push_back(record->value(index));
            written.push_back(values);
        }
    }
    auto container = open();
    auto records = container->mainContext().fetch();
    ASSERT_EQ(records.size(), written.size());
    for (std::size_t row = 0; row < records.size(); ++row) {
        for (std::size_t index = 0; index < written[row].size(); ++index) {
            const Value& stored = records[row]->value(index);
            ASSERT_EQ(stored.index(), written[row][index].index()) << "row " << row << " field " << index;
            if (const auto* real = std::get_if<double>(&stored))
                EXPECT_EQ(std::bit_cast<std::uint64_t>(*real), std::bit_cast<std::uint64_t>(std::get<double>(written[row][index])))
                    << "row " << row << " field " << index;
            else
                EXPECT_EQ(stored, written[row][index]) << "row " << row << " field " << index;
        }
    }
    EXPECT_TRUE(std::holds_alternative<std::monostate>(records.back()->value(maybeField)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(records.back()->value(payloadField)));
}

TEST_F(ObjectStoreTest, ANumberSqliteCannotHoldIsRefusedAndStaysPending)
{
    auto container = open();
    Context& context = container->mainContext();
    auto record = note(1);
    record->setValue(whenField, std::nan(""));
    context.insert(record);
    EXPECT_THROW(context.save(), StoreError);
    EXPECT_TRUE(context.hasChanges());
    record->setValue(whenField, 5.0);
    EXPECT_NO_THROW(context.save());
}

// ---- The context

TEST_F(ObjectStoreTest, FetchAnswersTheSameObjectsWithPendingInsertsAndWithoutPendingDeletes)
{
    makeStore(3);
    auto container = open();
    Context& context = container->mainContext();
    auto first = context.fetch();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(context.fetch(), first);

    auto added = note(9, "added");
    context.insert(added);
    context.remove(*first[1]);
    auto second = context.fetch();
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(second[1], first[2]);
    EXPECT_EQ(second[2], added);
    EXPECT_EQ(context.insertedRecords().size(), 1u);
    EXPECT_EQ(context.deletedRecords().size(), 1u);
}

TEST_F(ObjectStoreTest, RecordsSavedBeforeTheFirstFetchKeepTheirObjects)
{
    auto container = open();
    Context& context = container->mainContext();
    auto record = note(1, "one");
    context.insert(record);
    context.save();
    record->setValue(textField, std::string("edited, unsaved"));
    auto records = context.fetch();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], record);
    EXPECT_EQ(textOf(*records[0]), "edited, unsaved");
}

TEST_F(ObjectStoreTest, RollbackReturnsToTheLastSavedState)
{
    makeStore(3);
    auto container = open();
    Context& context = container->mainContext();
    auto records = context.fetch();
    std::vector<std::string> saved = texts(context);

    records[0]->setValue(textField, std::string("changed"));
    records[0]->setValue(textField, std::string("changed twice"));
    records[1]->setValue(flagField, true);
    context.remove(*records[1]);
    auto added = note(7, "added");
    context.insert(added);
    auto addedThenRemoved = note(8, "gone");
    context.insert(addedThenRemoved);
    context.remove(*addedThenRemoved);
    EXPECT_TRUE(context.hasChanges());

    context.rollback();
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(texts(context), saved);
    EXPECT_EQ(std::get<bool>(records[1]->value(flagField)), false);
    EXPECT_EQ(added->context(), nullptr);
    EXPECT_EQ(addedThenRemoved->context(), nullptr);
    // Nothing of the dropped changes reaches the file with a later save.
    context.save();
    container.reset();
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM Note"), 3);
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM Note WHERE text = 'changed twice' OR flag = 1"), 0);
}

TEST_F(ObjectStoreTest, ASaveWritesOnlyWhatChanged)
{
    makeStore(500, 200);
    rawSql(file_, R"(
        CREATE TABLE log (op TEXT, row INTEGER);
        CREATE TRIGGER noteUpdated AFTER UPDATE ON Note BEGIN INSERT INTO log VALUES ('update', new._pk); END;
        CREATE TRIGGER noteInserted AFTER INSERT ON Note BEGIN INSERT INTO log VALUES ('insert', new._pk); END;
        CREATE TRIGGER noteDeleted AFTER DELETE ON Note BEGIN INSERT INTO log VALUES ('delete', old._pk); END;
    )");
    {
        auto container = open();
        Context& context = container->mainContext();
        auto records = context.fetch();
        context.save(); // nothing pending: nothing written
        records[250]->setValue(textField, std::string("edited"));
        context.remove(*records[10]);
        context.insert(note(900, "new"));
        context.save();
        context.save();
    }
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM log"), 3);
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM log WHERE op = 'update' AND row = 251"), 1);
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM log WHERE op = 'delete' AND row = 11"), 1);
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM log WHERE op = 'insert'"), 1);
}

TEST_F(ObjectStoreTest, ASecondRecordWithAnExistingUniqueValueIsRefusedAndNothingIsMerged)
{
    makeStore(2);
    auto container = open();
    Context& context = container->mainContext();
    auto records = context.fetch();
    records[0]->setValue(textField, std::string("edit in the same save"));
    auto duplicate = note(1, "duplicate of note 1");
    context.insert(duplicate);
    try {
        context.save();
        FAIL() << "the save succeeded";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("already has the key " + uuidText(keyNumber(1))), std::string::npos)
            << error.what();
    }
    // The failed save keeps every change pending and the in-memory state as it was.
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(duplicate->context(), &context);
    EXPECT_FALSE(duplicate->storeIdentity().has_value());
    EXPECT_EQ(texts(context), (std::vector<std::string> { "edit in the same save", "bbbbbbbb", "duplicate of note 1" }));

    // A later save succeeds once the conflict is gone.
    duplicate->setValue(keyField, keyNumber(42));
    ASSERT_NO_THROW(context.save());
    EXPECT_FALSE(context.hasChanges());
    container.reset();
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM Note"), 3);
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM Note WHERE text = 'bbbbbbbb'"), 1);
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM Note WHERE text = 'edit in the same save'"), 1);
}

TEST_F(ObjectStoreTest, AFailedSaveLeavesTheFileAsItWas)
{
    makeStore(2);
    {
        auto container = open();
        Context& context = container->mainContext();
        auto records = context.fetch();
        records[0]->setValue(textField, std::string("not saved"));
        context.remove(*records[1]);
        context.insert(note(0));
        EXPECT_THROW(context.save(), StoreError);
    }
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM Note"), 2);
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM Note WHERE text = 'not saved'"), 0);
    EXPECT_EQ(SqliteDatabase(file_.string(), SQLITE_OPEN_READWRITE).textResult("PRAGMA integrity_check"), "ok");
}

TEST_F(ObjectStoreTest, TwoPendingRecordsWithOneUniqueValueAreRefused)
{
    auto container = open();
    container->mainContext().insert(note(3, "first"));
    container->mainContext().insert(note(3, "second"));
    EXPECT_THROW(container->mainContext().save(), StoreError);
    container->mainContext().rollback();
    container->mainContext().save();
    container.reset();
    EXPECT_EQ(rawCount(file_, "SELECT count(*) FROM Note"), 0);
}

// Unique values handed between saved records in one save: only the final state
// must be unique, whatever order the records were written in.
struct UniqueHandOver {
    const char* description;
    // (record, new key number), in the order of the writes; record n holds key n.
    std::vector<std::pair<int, int>> writes;
};

void PrintTo(const UniqueHandOver& handOver, std::ostream* out)
{
    *out << handOver.description;
}

class UniqueHandOverTest : public ObjectStoreTest, public ::testing::WithParamInterface<UniqueHandOver> {};

TEST_P(UniqueHandOverTest, IsSavedWhenTheFinalStateIsUnique)
{
    makeStore(3);
    std::vector<int> expected = { 0, 1, 2 };
    {
        auto container = open();
        Context& context = container->mainContext();
        auto records = context.fetch();
        for (const auto& [record, key] : GetParam().writes) {
            records[record]->setValue(keyField, keyNumber(key));
            expected[record] = key;
        }
        ASSERT_NO_THROW(context.save()) << GetParam().description;
        EXPECT_FALSE(context.hasChanges());
    }
    auto container = open();
    auto records = container->mainContext().fetch();
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t index = 0; index < records.size(); ++index) {
        EXPECT_EQ(std::get<Uuid>(records[index]->value(keyField)), keyNumber(expected[index]))
            << GetParam().description << ", record " << index;
        EXPECT_EQ(textOf(*records[index]), std::string(8, char('a' + index))) << GetParam().description;
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, UniqueHandOverTest, ::testing::Values(
    UniqueHandOver { "two records swap their keys", { { 0, 1 }, { 1, 0 } } },
    UniqueHandOver { "a key passed along before its holder moves on", { { 0, 1 }, { 1, 7 } } },
    UniqueHandOver { "three records rotate their keys", { { 0, 1 }, { 1, 2 }, { 2, 0 } } },
    UniqueHandOver { "a key taken and given back", { { 0, 9 }, { 0, 0 } } }));

TEST_F(ObjectStoreTest, AReturnedSaveSurvivesAProcessThatNeverClosedTheStore)
{
    makeStore(1);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto container = open();
        container->mainContext().insert(note(77, "saved before the crash"));
        container->mainContext().save();
        ::_exit(0); // no checkpoint, no close
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::path log = file_;
    log += "-wal";
    ASSERT_TRUE(fs::exists(log) && fs::file_size(log) > 0);

    auto container = open();
    EXPECT_EQ(texts(container->mainContext()), (std::vector<std::string> { "aaaaaaaa", "saved before the crash" }));
}

// ---- Opening

TEST_F(ObjectStoreTest, OpeningCreatesAStoreOnlyWhereNoFileIsAndKeepsRecords)
{
    makeStore(2);
    // Nothing but the store is left beside it.
    EXPECT_EQ(listing(folder_), (std::set<std::string> { "library.store" }));
    auto container = open();
    EXPECT_EQ(texts(container->mainContext()), (std::vector<std::string> { "aaaaaaaa", "bbbbbbbb" }));
}

TEST_F(ObjectStoreTest, AStoreThatLacksDefaultedOrOptionalColumnsGainsThemAndReadsDefaults)
{
    rawSql(file_, R"(
        CREATE TABLE Note (_pk INTEGER PRIMARY KEY, key BLOB NOT NULL UNIQUE, text TEXT NOT NULL, "when" NOT NULL);
        INSERT INTO Note (key, text, "when") VALUES (X'A0000000000000000000000000000001', 'old', 1.5);
    )");
    {
        auto container = open();
        auto records = container->mainContext().fetch();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(std::get<bool>(records[0]->value(flagField)), false);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(records[0]->value(countField)));
        EXPECT_TRUE(std::holds_alternative<std::monostate>(records[0]->value(payloadField)));
        records[0]->setValue(flagField, true);
        container->mainContext().save();
    }
    // A row whose defaulted value is NULL reads the default.
    rawSql(file_, "INSERT INTO Note (key, text, \"when\", flag) VALUES (X'A0000000000000000000000000000002', 'null flag', 2, NULL)");
    auto container = open();
    auto records = container->mainContext().fetch();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::get<bool>(records[0]->value(flagField)), true);
    EXPECT_EQ(std::get<bool>(records[1]->value(flagField)), false);
}

TEST_F(ObjectStoreTest, ARecordOfTheWrongShapeMakesTheFetchFailClearly)
{
    makeStore(1);
    rawSql(file_, "UPDATE Note SET count = 'seven'");
    auto container = open();
    try {
        container->mainContext().fetch();
        FAIL() << "the fetch succeeded";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("\"count\" is not an integer"), std::string::npos) << error.what();
    }
}

struct UnusableFile {
    const char* description;
    std::function<void(ObjectStoreTest&, const fs::path&)> make;
    const char* reason;
};

void PrintTo(const UnusableFile& c, std::ostream* os) { *os << c.description; }

class UnusableStore : public ObjectStoreTest, public ::testing::WithParamInterface<UnusableFile> {};

void makeTruncated(ObjectStoreTest& test, const fs::path& file, double fraction)
{
    test.makeStore(300, 1000);
    std::string bytes = bytesOf(file);
    writeBytes(file, bytes.substr(0, static_cast<std::size_t>(double(bytes.size()) * fraction)));
}

TEST_P(UnusableStore, IsRefusedWithAClearReasonAndLeftUntouched)
{
    GetParam().make(*this, file_);
    bool isFolder = fs::is_directory(file_);
    std::map<std::string, std::string> before = snapshot(folder_);
    std::set<std::string> namesBefore = listing(folder_);

    try {
        open();
        FAIL() << GetParam().description << ": the store opened";
    } catch (const StoreError& error) {
        std::string message = error.what();
        EXPECT_NE(message.find(file_.string()), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
    EXPECT_EQ(listing(folder_), namesBefore) << GetParam().description;
    EXPECT_TRUE(snapshot(folder_) == before) << GetParam().description;
    if (isFolder) {
        EXPECT_TRUE(fs::is_empty(file_));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableStore, ::testing::Values(
    UnusableFile { "garbage", [](auto&, const fs::path& file) { writeBytes(file, std::string(4096, 'x')); },
                   "not a database" },
    UnusableFile { "text file", [](auto&, const fs::path& file) { writeBytes(file, "my scripts\n"); },
                   "not a database" },
    UnusableFile { "empty file", [](auto&, const fs::path& file) { writeBytes(file, ""); }, "empty" },
    UnusableFile { "cut inside the header", [](auto& test, const fs::path& file) { makeTruncated(test, file, 0.0002); },
                   "truncated" },
    UnusableFile { "cut in half", [](auto& test, const fs::path& file) { makeTruncated(test, file, 0.5); },
                   "truncated" },
    UnusableFile { "header damaged", [](auto& test, const fs::path& file) {
                       test.makeStore(1);
                       std::string bytes = bytesOf(file);
                       bytes[16] = 3; // page size 0x03xx: not a power of two
                       writeBytes(file, bytes);
                   }, "damaged" },
    UnusableFile { "folder in its place", [](auto&, const fs::path& file) { fs::create_directory(file); },
                   "a folder is in its place" },
    UnusableFile { "another program's database", [](auto&, const fs::path& file) {
                       rawSql(file, "CREATE TABLE things (name TEXT); INSERT INTO things VALUES ('x')");
                   }, "there is no table \"Note\"" },
    UnusableFile { "another program's database in WAL mode", [](auto&, const fs::path& file) {
                       rawSql(file, "PRAGMA journal_mode = WAL; CREATE TABLE things (name TEXT)");
                   }, "there is no table \"Note\"" },
    UnusableFile { "another program's database with an unfinished log", [](auto&, const fs::path& file) {
                       rawSql(file, "PRAGMA journal_mode = WAL; CREATE TABLE things (name TEXT)");
                       pid_t child = ::fork();
                       if (child == 0) {
                           SqliteDatabase database(file.string(), SQLITE_OPEN_READWRITE);
                           database.execute("INSERT INTO things VALUES ('only in the log')");
                           ::_exit(0); // leaves the log behind, not yet copied into the file
                       }
                       int status = 0;
                       ::waitpid(child, &status, 0);
                       fs::path log = file;
                       log += "-wal";
                       ASSERT_GT(fs::file_size(log), 0u);
                   }, "there is no table \"Note\"" },
    UnusableFile { "wrong column type", [](auto&, const fs::path& file) {
                       rawSql(file, "CREATE TABLE Note (_pk INTEGER PRIMARY KEY, key BLOB UNIQUE, text INTEGER, \"when\")");
                   }, "the column \"text\" has the type INTEGER" },
    UnusableFile { "required column missing", [](auto&, const fs::path& file) {
                       rawSql(file, "CREATE TABLE Note (_pk INTEGER PRIMARY KEY, key BLOB UNIQUE, text TEXT)");
                   }, "the column \"when\" is missing" },
    UnusableFile { "unique value not unique", [](auto&, const fs::path& file) {
                       rawSql(file, "CREATE TABLE Note (_pk INTEGER PRIMARY KEY, key BLOB, text TEXT, \"when\")");
                   }, "the column \"key\" is not unique" },
    UnusableFile { "unknown required column", [](auto&, const fs::path& file) {
                       rawSql(file, "CREATE TABLE Note (_pk INTEGER PRIMARY KEY, key BLOB UNIQUE, text TEXT, \"when\", "
                                    "owner TEXT NOT NULL)");
                   }, "the column \"owner\" needs values" },
    UnusableFile { "no row key", [](auto&, const fs::path& file) {
                       rawSql(file, "CREATE TABLE Note (key BLOB UNIQUE, text TEXT, \"when\")");
                   }, "no row key" }),
    [](const ::testing::TestParamInfo<UnusableFile>& param) {
        std::string name;
        for (const char* c = param.param.description; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// A holder of the store: another connection of this process, or another process.
enum class Holder { sameProcess, otherProcess };

void PrintTo(Holder holder, std::ostream* os) { *os << (holder == Holder::sameProcess ? "same process" : "other process"); }

class LockedStore : public ObjectStoreTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(LockedStore, IsReportedAsInUseWithoutWaitingForeverOrChangingIt)
{
    makeStore(2);
    std::unique_ptr<Container> holder;
    pid_t child = -1;
    int release[2] = { -1, -1 };
    if (GetParam() == Holder::sameProcess) {
        holder = open();
    } else {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            auto held = open();
            char signal = 'r';
            if (::write(ready[1], &signal, 1) != 1)
                ::_exit(1);
            ::read(release[0], &signal, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char signal = 0;
        ASSERT_EQ(::read(ready[0], &signal, 1), 1);
        ::close(ready[0]);
    }
    std::string before = bytesOf(file_);
    std::set<std::string> namesBefore = listing(folder_);
    try {
        open();
        ADD_FAILURE() << "the store opened twice";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("in use by another process"), std::string::npos) << error.what();
    }
    EXPECT_EQ(bytesOf(file_), before);
    EXPECT_EQ(listing(folder_), namesBefore);

    if (child > 0) {
        ::close(release[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    holder.reset();
    // Once released, the store opens again with its records.
    EXPECT_EQ(texts(open()->mainContext()).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Holders, LockedStore, ::testing::Values(Holder::sameProcess, Holder::otherProcess),
                         [](const ::testing::TestParamInfo<Holder>& param) {
                             return param.param == Holder::sameProcess ? "SameProcess" : "OtherProcess";
                         });

TEST_F(ObjectStoreTest, AMissingFolderIsReportedAndNothingIsCreated)
{
    fs::path file = folder_ / "absent" / "library.store";
    try {
        Container::open(file, noteEntity());
        FAIL() << "a store opened in a missing folder";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(ObjectStoreTest, RecordsAndEntitiesAreCheckedAtTheBoundary)
{
    auto container = open();
    Context& context = container->mainContext();
    auto record = note(1);
    EXPECT_THROW(record->setValue(textField, std::int64_t { 3 }), std::invalid_argument);
    EXPECT_THROW(record->setValue(keyField, std::monostate()), std::invalid_argument);
    EXPECT_NO_THROW(record->setValue(countField, std::monostate()));

    auto otherEntity = std::make_shared<Entity>(*noteEntity());
    EXPECT_THROW(context.insert(std::make_shared<Record>(otherEntity)), std::invalid_argument);

    auto bad = std::make_shared<Entity>(*noteEntity());
    bad->properties.push_back({ "_pk", PropertyType::integer, true, std::nullopt });
    EXPECT_THROW(Container::open(folder_ / "other.store", bad), std::invalid_argument);
}

} // namespace
