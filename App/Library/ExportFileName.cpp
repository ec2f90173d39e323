/*
 * Turns a script title into a proposed export file name by replacing or refusing what a file name
 * cannot hold.
 */
#include "ExportFileName.h"

namespace ExportFileName {

QString propose(const QString& title)
{
    if (title == QLatin1String(".") || title == QLatin1String(".."))
        return QString();
    QString name = title;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QChar(u'\0'), QLatin1Char('-'));
    return name;
}

} // namespace ExportFileName
