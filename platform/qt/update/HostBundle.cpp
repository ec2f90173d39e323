#include "HostBundle.h"

#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <variant>

namespace {

QString entry(const PropertyList::Value& root, const char* key)
{
    return QString::fromStdString(PropertyList::string(root, key).value_or(std::string()));
}

std::optional<QString> optionalEntry(const PropertyList::Value& root, const QString& key)
{
    if (auto value = PropertyList::string(root, key.toStdString()))
        return QString::fromStdString(*value);
    return std::nullopt;
}

} // namespace

HostBundle HostBundle::at(const QString& bundlePath)
{
    HostBundle bundle;
    bundle.path = QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath());
    const auto read = PropertyList::read(bundle.infoPlistPath().toStdString());
    if (const auto* failure = std::get_if<PropertyList::ReadError>(&read)) {
        bundle.readError = QString::fromStdString(failure->message);
    } else {
        const auto& root = std::get<PropertyList::Value>(read);
        bundle.identifier = entry(root, "CFBundleIdentifier");
        bundle.version = entry(root, "CFBundleShortVersionString");
        bundle.build = entry(root, "CFBundleVersion");
        bundle.executable = entry(root, "CFBundleExecutable");
        const QString bundleName = entry(root, "CFBundleName");
        bundle.name = entry(root, "CFBundleDisplayName");
        if (bundle.name.isEmpty())
            bundle.name = bundleName;
        if (!bundleName.isEmpty())
            bundle.folderName = bundleName + QStringLiteral(".app");
        bundle.publicKeyEntry = optionalEntry(root, publicKeyEntryName);
        bundle.feedUrlEntry = optionalEntry(root, feedUrlEntryName);
        if (const auto* entries = root.dictionary()) {
            const auto local = entries->find(localFeedsEntryName.toStdString());
            bundle.allowsLocalFeeds = local != entries->end() && local->second.boolean() && *local->second.boolean();
        }
    }
    const QString folder = QFileInfo(bundle.path).fileName();
    if (bundle.folderName.isEmpty())
        bundle.folderName = folder;
    if (bundle.name.isEmpty())
        bundle.name = folder.endsWith(QStringLiteral(".app")) ? folder.chopped(4) : folder;
    return bundle;
}

HostBundle HostBundle::main()
{
    return at(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."));
}

QString HostBundle::infoPlistPath() const
{
    return path + QStringLiteral("/Contents/Info.plist");
}

QString HostBundle::executablePath() const
{
    return path + QStringLiteral("/Contents/MacOS/") + executable;
}
