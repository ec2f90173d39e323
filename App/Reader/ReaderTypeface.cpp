#include "ReaderTypeface.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace ReaderTypeface {

QString monospaceFamily()
{
    static const QString family = [] {
        // Resolve the desktop's choice: its family is often an alias ("monospace").
        const QFontInfo resolved(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        const QString system = resolved.family();
        if (resolved.fixedPitch())
            return system;
        const QStringList preferred = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                       QStringLiteral("Noto Mono")};
        for (const QString& candidate : preferred) {
            if (QFontDatabase::hasFamily(candidate) && QFontDatabase::isFixedPitch(candidate))
                return candidate;
        }
        const QStringList families = QFontDatabase::families();
        for (const QString& candidate : families) {
            if (!QFontDatabase::isPrivateFamily(candidate) && QFontDatabase::isFixedPitch(candidate))
                return candidate;
        }
        return system;
    }();
    return family;
}

QFont font(const QString& face, int pixelSize)
{
    QFont font;
    if (face == QLatin1String("Serif")) {
        QFont serif;
        serif.setStyleHint(QFont::Serif);
        font.setFamilies({serif.defaultFamily()});
        font.setStyleHint(QFont::Serif);
    } else if (face == QLatin1String("Mono")) {
        font.setFamilies({monospaceFamily()});
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    }
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace ReaderTypeface
