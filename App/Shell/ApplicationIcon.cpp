#include "ApplicationIcon.h"

#include "HostBundle.h"

#include <QDir>
#include <QFileInfo>

namespace ApplicationIcon {

QIcon fromBundle(const HostBundle& bundle)
{
    QIcon icon;
    const QDir theme(bundle.path + QStringLiteral("/Contents/Resources/icons/hicolor"));
    const QString file = QStringLiteral("/apps/") + bundle.identifier + QStringLiteral(".png");
    for (const QString& size : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = theme.filePath(size + file);
        if (QFileInfo(path).isFile())
            icon.addFile(path);
    }
    return icon;
}

} // namespace ApplicationIcon
