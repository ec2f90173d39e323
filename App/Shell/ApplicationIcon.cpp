#include "ApplicationIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

namespace ApplicationIcon {

QIcon ofApplication()
{
    QIcon icon;
    const QDir theme(QCoreApplication::applicationDirPath()
                     + QStringLiteral("/../../Contents/Resources/icons/hicolor"));
    const QString file = QStringLiteral("/apps/") + QGuiApplication::desktopFileName() + QStringLiteral(".png");
    for (const QString& size : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = theme.filePath(size + file);
        if (QFileInfo(path).isFile())
            icon.addFile(path);
    }
    return icon;
}

} // namespace ApplicationIcon
