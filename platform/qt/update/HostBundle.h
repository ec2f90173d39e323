#pragma once

#include <QString>

#include <optional>

// An application folder (X.app) as the updater sees it: where it lies and what its
// Contents/Info.plist says. Values the property list lacks are empty.
struct HostBundle {
    static inline const QString publicKeyEntryName = QStringLiteral("UpdatePublicEDKey");
    static inline const QString feedUrlEntryName = QStringLiteral("UpdateFeedURL");
    // <true/> lets the updater take its feed from this computer (file: or http
    // on the loopback interface), as tests of a whole application folder serve
    // it. No build writes it; whoever may edit Info.plist may change the key and
    // the feed anyway.
    static inline const QString localFeedsEntryName = QStringLiteral("UpdateAllowsLocalFeeds");

    // The X.app folder, absolute and clean.
    QString path;
    QString identifier;
    // The name users see: the display name, else the bundle name, else the folder's.
    QString name;
    // The folder name an update archive holds at its top: the bundle name + ".app".
    QString folderName;
    // The release version ("2.0") and the build number that orders releases ("2").
    QString version;
    QString build;
    QString executable;
    // The signing-key and feed entries, when present and strings.
    std::optional<QString> publicKeyEntry;
    std::optional<QString> feedUrlEntry;
    bool allowsLocalFeeds = false;
    // Why Info.plist could not be read; empty when it was.
    QString readError;

    // Reads the bundle at `bundlePath`; never fails (see readError).
    static HostBundle at(const QString& bundlePath);
    // The bundle the running program lies in: <X.app>/Contents/MacOS/<program>.
    static HostBundle main();

    QString infoPlistPath() const;
    // Contents/MacOS/<executable>.
    QString executablePath() const;
};
