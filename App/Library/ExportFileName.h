#pragma once

#include <QString>

// The file name the export dialog proposes for a script: its title as stored,
// except what no file name may hold. A "/" (a folder boundary) and a NUL become
// "-", and a title that is "." or ".." (this folder, its parent) proposes no
// name at all. Nothing is added or trimmed.
namespace ExportFileName {

QString propose(const QString& title);

} // namespace ExportFileName
