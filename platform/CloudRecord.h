#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// A file attached to a cloud record. On a fetched record it is a local copy the
// caller may read; on a record about to be saved, the file whose bytes are sent.
struct CloudAsset {
    std::filesystem::path file;
    friend bool operator==(const CloudAsset&, const CloudAsset&) = default;
};

using CloudFieldValue = std::variant<std::int64_t, double, std::string, CloudAsset>;

// One record of a cloud database: a type, a name unique in the database, typed
// fields, and the server's change tag once a version of it has been saved there.
struct CloudRecord {
    std::string recordType;
    std::string recordName;
    // The tag of the server version this record was fetched as (or saved as);
    // absent for a record made here and never saved. A save succeeds only while
    // the server's newest version still carries it.
    std::optional<std::string> changeTag;
    std::map<std::string, CloudFieldValue, std::less<>> fields;

    // The field called `name`, or null.
    const CloudFieldValue* field(std::string_view name) const
    {
        auto found = fields.find(name);
        return found == fields.end() ? nullptr : &found->second;
    }
};

// Whether the database can be used and with which account.
enum class CloudAccountStatus {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};
