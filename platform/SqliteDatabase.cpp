#include "SqliteDatabase.h"

#include <cstdio>
#include <cstring>

SqliteDatabase::SqliteDatabase(const std::string& uriOrPath, int flags)
{
    int result = sqlite3_open_v2(uriOrPath.c_str(), &db_, flags, nullptr);
    if (db_ != nullptr)
        sqlite3_extended_result_codes(db_, 1);
    if (result != SQLITE_OK) {
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
        // "unable to open database file" alone does not say why.
        int systemError = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
        if (systemError != 0)
            message += std::string(" (") + std::strerror(systemError) + ")";
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(result, message);
    }
}

SqliteDatabase::~SqliteDatabase()
{
    sqlite3_close_v2(db_);
}

std::string SqliteDatabase::immutableUri(const std::filesystem::path& file)
{
    std::string uri = "file:";
    for (unsigned char c : std::filesystem::absolute(file).string()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-'
                     || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "?immutable=1";
}

void SqliteDatabase::execute(std::string_view sql)
{
    std::string text(sql);
    char* message = nullptr;
    int result = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        std::string description = message != nullptr ? message : sqlite3_errstr(result);
        sqlite3_free(message);
        throw SqliteError(sqlite3_extended_errcode(db_), description);
    }
}

std::string SqliteDatabase::textResult(std::string_view sql)
{
    SqliteStatement statement(*this, sql);
    if (!statement.step())
        return {};
    const unsigned char* text = sqlite3_column_text(statement.handle(), 0);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

void SqliteDatabase::fail(int code) const
{
    int extended = sqlite3_extended_errcode(db_);
    throw SqliteError((extended & 0xff) == (code & 0xff) ? extended : code, sqlite3_errmsg(db_));
}

SqliteStatement::SqliteStatement(SqliteDatabase& database, std::string_view sql)
    : database_(database)
{
    int result = sqlite3_prepare_v3(database.handle(), sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
    if (result != SQLITE_OK)
        database.fail(result);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(statement_);
}

bool SqliteStatement::step()
{
    int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    int extended = sqlite3_extended_errcode(database_.handle());
    std::string message = sqlite3_errmsg(database_.handle());
    sqlite3_reset(statement_);
    throw SqliteError((extended & 0xff) == (result & 0xff) ? extended : result, message);
}

void SqliteStatement::reset()
{
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

namespace {

// `text` between two `quote`s, each `quote` within it doubled.
std::string quoted(std::string_view text, char quote)
{
    std::string result(1, quote);
    for (char c : text) {
        if (c == quote)
            result += quote;
        result += c;
    }
    return result + quote;
}

} // namespace

std::string sqlIdentifier(std::string_view name)
{
    return quoted(name, '"');
}

std::string sqlTextLiteral(std::string_view text)
{
    return quoted(text, '\'');
}
