#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

// A WebDAV server for tests, one of those Debian packages, run in the foreground
// on a free loopback port from a config of its own with Basic authentication,
// every file of it in a temporary folder (paths without spaces). Collections
// live under /dav/. As root, a server that drops privileges serves as the
// unprivileged account "nobody", which then owns that folder.
class DavServer {
public:
    enum class Kind { apache, lighttpd, lighttpdWithoutLocks, rclone, nginx };
    static constexpr const char* user = "quillory";
    static constexpr const char* password = "correct horse battery staple";

    static std::unique_ptr<DavServer> make(Kind kind);
    static const char* name(Kind kind);

    virtual ~DavServer();
    DavServer(const DavServer&) = delete;
    DavServer& operator=(const DavServer&) = delete;

    // Why this server cannot run here (what to install); empty when it can.
    virtual QString missing() const = 0;
    // Starts it; false (and errorString()) when it did not come up.
    bool start();
    QString errorString() const { return error_; }

    // The address of a collection below /dav/ (not created).
    QUrl collection(const QString& name) const;
    // The folder served at /dav/.
    QString root() const;
    // Hands a file or folder the test made below root() to the account the
    // server writes as.
    void adopt(const QString& path) const;

protected:
    DavServer();

    struct Launch {
        QString program;
        QStringList arguments;
    };
    // Writes the server's files into `base` for `port`: what to run, or none
    // with error_ set.
    virtual std::optional<Launch> configure(const QString& base, int port) = 0;
    // Where the server says why it did not start.
    virtual QString logFile(const QString& base) const { return base + QStringLiteral("/logs/error.log"); }

    // "nobody" and its group's name, when running as root and the server drops
    // privileges to them.
    static std::optional<std::pair<QString, QString>> unprivileged();
    static bool writeFile(const QString& path, const QByteArray& bytes);

    QString error_;

private:
    QTemporaryDir directory_;
    QProcess process_;
    int port_ = 0;
};
