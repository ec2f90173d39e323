#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The three library sections, in the order the section menu lists them. A
// section is a plain text compared literally; any other text shows what
// "Scripts" shows.
namespace LibrarySection {
inline const QString scripts = QStringLiteral("Scripts");
inline const QString archive = QStringLiteral("Archive");
inline const QString recentlyDeleted = QStringLiteral("Recently Deleted");

inline QStringList all()
{
    return {scripts, archive, recentlyDeleted};
}

// Whether a script with these fields is listed under `section`. A deleted
// script is only in "Recently Deleted", whether archived or not.
inline bool shows(const QString& section, bool archived, const std::optional<double>& deletedAt)
{
    if (section == recentlyDeleted)
        return deletedAt.has_value();
    if (section == archive)
        return !deletedAt && archived;
    return !deletedAt && !archived;
}
} // namespace LibrarySection
