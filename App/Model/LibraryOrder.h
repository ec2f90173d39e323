#pragma once

#include "Preferences.h"
#include "ScriptId.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

class QCollatorSortKey;

// The sort modes of "library.sort", in the order the sort menu offers them.
// Compared literally; any other text orders like "Manual".
namespace LibrarySortMode {
inline const QString& manual = Preferences::librarySort.choices.at(0);
inline const QString& title = Preferences::librarySort.choices.at(1);
inline const QString& created = Preferences::librarySort.choices.at(2);
inline const QString& lastEdited = Preferences::librarySort.choices.at(3);

inline QStringList all()
{
    return Preferences::librarySort.choices;
}
} // namespace LibrarySortMode

// What the library order compares of one script.
struct LibraryOrderKey {
    std::optional<double> deletedAt;
    bool pinned = false;
    // The title's collation key; only "Title" reads it, and a missing key ties.
    const QCollatorSortKey* title = nullptr;
    // The title's place among all titles in collation order, equal titles
    // sharing one. When both scripts have one it stands for their keys.
    std::optional<std::uint64_t> titleRank;
    double modified = 0;
    std::optional<double> created;
    std::optional<std::int64_t> manualOrder;
    ScriptId id;
};

// The order of the library list: newest deletion first (in "Recently Deleted"
// only), then pinned first, then the sort mode, then the id's canonical text.
// A total order for distinct ids, so the result does not depend on the order the
// store delivers scripts in.
namespace LibraryOrder {

enum class Sort { manual, title, created, lastEdited };

struct Rule {
    bool newestDeletionFirst = false;
    Sort sort = Sort::manual;
};

Sort sortOf(const QString& sortMode);
Rule ruleFor(const QString& section, const QString& sortMode);

// Whether `a` comes before `b`.
bool precedes(const LibraryOrderKey& a, const LibraryOrderKey& b, Rule rule);

// Stand-ins for a missing date and a missing manual order number. A stored value
// equal to its stand-in ties with a missing one, and the next step decides.
inline constexpr double distantPast = -63114076800.0; // 0001-01-01 00:00:00 UTC
inline constexpr std::int64_t largestOrder = INT64_MAX;

// The script id in the form the order compares: its 16 bytes, which order as
// the canonical upper-case text does.
ScriptId idOf(const QUuid& id);
QUuid uuidOf(const ScriptId& id);

} // namespace LibraryOrder
