#pragma once

#include <QFont>
#include <QString>

// The typeface rule of the reader's text: "Serif" gives the serif design, "Mono"
// the monospaced design, any other string the default design.
namespace ReaderTypeface {

QFont font(const QString& face, int pixelSize);

// A family that really is fixed-pitch. The desktop's monospace choice is preferred,
// but fontconfig may resolve it to a face with a few double-width glyphs (Noto Sans
// Mono), which Qt does not treat as monospaced.
QString monospaceFamily();

} // namespace ReaderTypeface
