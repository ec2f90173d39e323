#pragma once

#include <QString>
#include <QWidget>

struct HostBundle;

// "About Quillory": the application's icon and name, its version and build as
// its folder's Info.plist gives them, a line on what it is, and the licences of
// the components it ships (the folder's notices file, the one a desktop
// extension carries too). Deleted when closed; the shell makes a new one when
// asked again.
//
// Object names: "about" (the window), "about-name", "about-version",
// "about-summary", "about-licences" (the notices, read-only), "about-close".
class AboutWindow : public QWidget {
    Q_OBJECT

public:
    static inline const QString identifier = QStringLiteral("about");

    explicit AboutWindow(const HostBundle& bundle, QWidget* parent = nullptr);
    ~AboutWindow() override;

    // "Version 0.1.0 (1)", or why Info.plist could not be read.
    static QString versionText(const HostBundle& bundle);
    // The notices file's text, or a sentence saying it is missing.
    static QString licences(const HostBundle& bundle);
};
