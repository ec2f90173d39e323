#pragma once

// Small builders and printers shared by the merge planner's tests.

#include "ScriptSync.h"
#include "ScriptSyncJson.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

namespace SyncTest {

// A readable fixed id: 00000000-0000-4000-8000-0000000000NN with n in the last bytes.
inline ScriptId id(unsigned n)
{
    ScriptId::Bytes bytes{};
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return ScriptId(bytes);
}

inline ScriptId parsedId(const char* text)
{
    const auto parsed = ScriptId::fromString(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(ScriptId());
}

inline ScriptSyncValue script(ScriptId scriptId, std::string body, double modified = 700'000'000.0)
{
    return ScriptSyncValue(scriptId, "Title", std::move(body), modified, 600'000'000.0, std::nullopt, false, false,
                           std::nullopt);
}

inline ScriptSyncEntry entry(const ScriptSyncValue& value)
{
    return ScriptSyncEntry(value);
}

inline ScriptSyncValueMap values(std::initializer_list<ScriptSyncValue> list)
{
    ScriptSyncValueMap map;
    for (const auto& value : list)
        map.insert_or_assign(value.id, value);
    return map;
}

// Hands out the given ids in order and counts the calls; fails the test when
// called more often than expected.
class IdSequence {
public:
    explicit IdSequence(std::vector<ScriptId> ids)
        : ids_(std::move(ids))
    {
    }

    ScriptSync::RecoveryIdGenerator generator()
    {
        return [this] {
            if (calls_ >= ids_.size()) {
                ADD_FAILURE() << "recovery id generator called too often";
                return ScriptId();
            }
            return ids_[calls_++];
        };
    }
    std::size_t calls() const { return calls_; }

private:
    std::vector<ScriptId> ids_;
    std::size_t calls_ = 0;
};

// The ScriptSyncError `run` throws; fails the test when it throws none.
inline ScriptSyncError errorOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const ScriptSyncError& error) {
        return error;
    }
    ADD_FAILURE() << "no ScriptSyncError thrown";
    // Matches no error a test expects: every test id is non-nil.
    return ScriptSyncError::mismatchedIdentity(ScriptId());
}

// Bit-for-bit identity: the same bytes in every text and the same bits in
// every date, stronger than the values' own equality.
inline bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool sameBits(const std::optional<double>& a, const std::optional<double>& b)
{
    return a.has_value() == b.has_value() && (!a || sameBits(*a, *b));
}

inline bool identical(const ScriptSyncValue& a, const ScriptSyncValue& b)
{
    return a.id == b.id && a.title.str() == b.title.str() && a.body.str() == b.body.str()
           && sameBits(a.modified, b.modified) && sameBits(a.created, b.created) && a.manualOrder == b.manualOrder
           && a.pinned == b.pinned && a.archived == b.archived && sameBits(a.deletedAt, b.deletedAt);
}

} // namespace SyncTest

// Readable failure messages: every value prints as its JSON form.
inline void PrintTo(const ScriptId& id, std::ostream* os)
{
    *os << id.toString();
}

inline std::string describeForTest(const ScriptSyncValue& value)
{
    try {
        return ScriptSyncJson::toJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& error) {
        return std::string("<unprintable: ") + error.what() + ">";
    }
}

inline void PrintTo(const ScriptSyncText& text, std::ostream* os)
{
    *os << '"' << text.str() << '"';
}

inline void PrintTo(const ScriptSyncValue& value, std::ostream* os)
{
    *os << describeForTest(value);
}

inline void PrintTo(const ScriptSyncEntry& entry, std::ostream* os)
{
    *os << (entry.script ? describeForTest(*entry.script) : std::string("<tombstone>"));
}

inline void PrintTo(const ScriptSyncError& error, std::ostream* os)
{
    *os << "ScriptSyncError(" << static_cast<int>(error.kind()) << ", "
        << (error.id() ? error.id()->toString() : std::string("no id")) << ")";
}
