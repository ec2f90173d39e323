#pragma once

#include "ObjectStore.h"

#include <filesystem>
#include <string>
#include <string_view>

// What the store's two files share: ObjectStore.cpp reads and writes records,
// ObjectStoreFile.cpp opens, checks and recovers the file. Not for other users.
namespace objectstore::detail {

// The row key of every table: an alias of SQLite's rowid, so it survives VACUUM.
inline constexpr std::string_view rowKey = "_pk";

// The table that keeps the values of a property stored apart: the row key and
// `apartValue`, one row per record that has a value.
std::string apartTable(const Entity& entity, const Property& property);
inline constexpr std::string_view apartValue = "value";

std::string quoted(const std::filesystem::path& file);
bool fits(const Property& property, const Value& value);
bool hasDefault(const Property& property);
std::string sqlLiteral(const Value& value);

} // namespace objectstore::detail
