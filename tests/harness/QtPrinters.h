#pragma once

// Readable failure messages for Qt values in GoogleTest assertions.
#include <QKeySequence>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QKeySequence& keys, std::ostream* out)
{
    *out << "QKeySequence(" << keys.toString(QKeySequence::PortableText).toStdString() << ')';
}
