#include "StoreTextLimit.h"

#include "SqliteDatabase.h"

namespace {

// Room for the title and the other fields of the record beside the body.
constexpr std::int64_t recordRoom = 64 * 1024;

std::int64_t storeLimit()
{
    try {
        SqliteDatabase probe(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
        return sqlite3_limit(probe.handle(), SQLITE_LIMIT_LENGTH, -1);
    } catch (const SqliteError&) {
        return 1'000'000'000; // SQLite's built-in default
    }
}

} // namespace

namespace StoreTextLimit {

std::int64_t bodyBytes()
{
    static const std::int64_t limit = storeLimit() - recordRoom;
    return limit;
}

} // namespace StoreTextLimit
