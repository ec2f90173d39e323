/*
 * Decides the library list order. A stored sort-mode text maps to a Sort, a section plus a mode
 * gives a Rule, and precedes compares two keys tier by tier. The tiers are deletion date (only
 * when the rule asks), then pinned, then the mode's field, and finally the id bytes, so distinct
 * ids never tie. idOf and uuidOf convert between QUuid and the 16-byte ScriptId, writing each
 * field high byte first.
 */
#include "LibraryOrder.h"

#include "LibrarySection.h"

#include <QCollatorSortKey>

#include <cmath>

namespace LibraryOrder {

namespace {

// Later first; none when the two tie. NaN counts as the earliest date, so the
// order stays total whatever a record holds.
std::optional<bool> laterFirst(double a, double b)
{
    bool aNan = std::isnan(a);
    bool bNan = std::isnan(b);
    if (aNan || bNan) {
        // For example, laterFirst(NaN, 5) returns false, so the finite date 5 goes first; two NaNs
        // tie.
        if (aNan == bNan)
            return std::nullopt;
        return bNan;
    }
    if (a == b)
        return std::nullopt;
    return a > b;
}

std::optional<bool> laterFirst(const std::optional<double>& a, const std::optional<double>& b)
{
    // Two missing dates, or two equal present ones, tie. When only one is missing, distantPast
    // stands in for it, so a present date equal to distantPast then ties with it as well.
    if (a.has_value() == b.has_value() && (!a || *a == *b))
        return std::nullopt;
    return laterFirst(a.value_or(distantPast), b.value_or(distantPast));
}

} // namespace

Sort sortOf(const QString& sortMode)
{
    if (sortMode == LibrarySortMode::title)
        return Sort::title;
    if (sortMode == LibrarySortMode::created)
        return Sort::created;
    if (sortMode == LibrarySortMode::lastEdited)
        return Sort::lastEdited;
    return Sort::manual;
}

Rule ruleFor(const QString& section, const QString& sortMode)
{
    return {section == LibrarySection::recentlyDeleted, sortOf(sortMode)};
}

bool precedes(const LibraryOrderKey& a, const LibraryOrderKey& b, Rule rule)
{
    if (rule.newestDeletionFirst) {
        if (auto first = laterFirst(a.deletedAt, b.deletedAt))
            return *first;
    }
    if (a.pinned != b.pinned)
        return a.pinned;
    switch (rule.sort) {
    case Sort::title:
        // Ranks are used only when both scripts have one. Otherwise the collation keys decide, and
        // if either key is null the titles tie and the id decides.
        if (a.titleRank && b.titleRank) {
            if (*a.titleRank != *b.titleRank)
                return *a.titleRank < *b.titleRank;
        } else if (a.title != nullptr && b.title != nullptr) {
            int order = a.title->compare(*b.title);
            if (order != 0)
                return order < 0;
        }
        break;
    case Sort::lastEdited:
        if (auto first = laterFirst(a.modified, b.modified))
            return *first;
        break;
    case Sort::created:
        if (auto first = laterFirst(a.created, b.created))
            return *first;
        break;
    case Sort::manual:
        if (a.manualOrder != b.manualOrder) {
            // A missing number compares as INT64_MAX, so 3 comes before a missing order, and a
            // stored INT64_MAX ties with it.
            std::int64_t left = a.manualOrder.value_or(largestOrder);
            std::int64_t right = b.manualOrder.value_or(largestOrder);
            if (left != right)
                return left < right;
        }
        break;
    }
    return a.id < b.id;
}

ScriptId idOf(const QUuid& id)
{
    ScriptId::Bytes bytes{};
    auto put = [&](std::size_t at, std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
    };
    // data1 is written high byte first, so 0x11223344 fills bytes 0 to 3 as 11 22 33 44; data2 and
    // data3 follow the same way.
    put(0, id.data1, 4);
    put(4, id.data2, 2);
    put(6, id.data3, 2);
    for (std::size_t i = 0; i < 8; ++i)
        bytes[8 + i] = id.data4[i];
    return ScriptId(bytes);
}

QUuid uuidOf(const ScriptId& id)
{
    const auto& b = id.bytes();
    auto get = [&](std::size_t at, int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | b[at + static_cast<std::size_t>(i)];
        return value;
    };
    return QUuid(static_cast<uint>(get(0, 4)), static_cast<ushort>(get(4, 2)), static_cast<ushort>(get(6, 2)), b[8],
                 b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

} // namespace LibraryOrder
