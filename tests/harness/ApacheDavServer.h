#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// A WebDAV server for tests: Debian's apache2 with mod_dav_fs and Basic
// authentication, run in the foreground on a loopback port from a config of its
// own, every file of it in a temporary folder (paths without spaces). As root it serves as the
// unprivileged account "nobody", which then owns that folder.
class ApacheDavServer {
public:
    static constexpr const char* binary = "/usr/sbin/apache2";
    static constexpr const char* user = "quillory";
    static constexpr const char* password = "correct horse battery staple";

    ApacheDavServer();
    ~ApacheDavServer();
    ApacheDavServer(const ApacheDavServer&) = delete;
    ApacheDavServer& operator=(const ApacheDavServer&) = delete;

    // Whether apache2 is installed; when not, why tests skip.
    static bool isInstalled();
    // Starts it; false (and errorString()) when it did not come up.
    bool start();
    QString errorString() const { return error_; }

    // The address of a collection below the server's root (not created).
    QUrl collection(const QString& name) const;
    // The served folder on disk.
    QString root() const;

private:
    QTemporaryDir directory_;
    QProcess process_;
    int port_ = 0;
    QString error_;
};
