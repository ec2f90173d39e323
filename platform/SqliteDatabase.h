#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// A thin owner of one SQLite connection and its prepared statements, turning
// result codes into exceptions that carry SQLite's own description.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message)
        : std::runtime_error(message)
        , code_(code)
    {
    }
    // The extended result code.
    int code() const { return code_; }
    int primaryCode() const { return code_ & 0xff; }

private:
    int code_;
};

class SqliteDatabase {
public:
    // Opens `uriOrPath` with sqlite3_open_v2 `flags`; throws SqliteError on failure.
    SqliteDatabase(const std::string& uriOrPath, int flags);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // A read-only URI that reads the main file alone: no locks, no journal or WAL
    // files looked at or created.
    static std::string immutableUri(const std::filesystem::path& file);

    sqlite3* handle() const { return db_; }
    // Runs one or more statements without results; throws SqliteError.
    void execute(std::string_view sql);
    // The first column of the first row of `sql` as text (empty when none).
    std::string textResult(std::string_view sql);
    // Throws SqliteError for `code` with the connection's current message.
    [[noreturn]] void fail(int code) const;
    bool inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

private:
    sqlite3* db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase& database, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    sqlite3_stmt* handle() const { return statement_; }
    // True while a row is available; false when done. Throws SqliteError.
    bool step();
    // Ready for the next run, bindings cleared.
    void reset();

private:
    SqliteDatabase& database_;
    sqlite3_stmt* statement_ = nullptr;
};

// Double-quoted SQL identifier.
std::string sqlIdentifier(std::string_view name);
// Single-quoted SQL text literal.
std::string sqlTextLiteral(std::string_view text);
