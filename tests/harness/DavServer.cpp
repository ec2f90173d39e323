#include "DavServer.h"

#include "ApacheDavServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace {

// Hands the file or folder tree to `uid` so the server's workers may use it.
void giveTo(const QString& folder, uid_t uid, gid_t gid)
{
    namespace fs = std::filesystem;
    const fs::path root = QFile::encodeName(folder).toStdString();
    if (::chown(root.c_str(), uid, gid) != 0 || !fs::is_directory(root))
        return;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        (void)::lchown(entry.path().c_str(), uid, gid);
}

// Whether the server on `port` answers GET `path` (with the test account) with
// `body`: the server this test started, not another on a port it took meanwhile.
bool serves(int port, const QString& path, const QByteArray& body)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket.waitForConnected(200))
        return false;
    const QByteArray account = QByteArray(DavServer::user) + ':' + DavServer::password;
    socket.write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                 + "\r\nAuthorization: Basic " + account.toBase64() + "\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(2000))
        reply += socket.readAll();
    reply += socket.readAll();
    const qsizetype headerEnd = reply.indexOf("\r\n\r\n");
    return headerEnd > 0 && reply.left(reply.indexOf("\r\n")).contains(" 200 ") && reply.mid(headerEnd).contains(body);
}

bool installed(std::initializer_list<const char*> files)
{
    for (const char* file : files) {
        if (!QFileInfo::exists(QString::fromLatin1(file)))
            return false;
    }
    return true;
}

QByteArray shaPasswordLine()
{
    const QByteArray hash = QCryptographicHash::hash(DavServer::password, QCryptographicHash::Sha1).toBase64();
    return QByteArray(DavServer::user) + ":{SHA}" + hash + "\n";
}

// lighttpd with mod_webdav: RFC 4918 locks when it has a database to keep them
// in; without one, class 1 only, with If-Match and If-None-Match honoured.
class LighttpdDavServer : public DavServer {
public:
    explicit LighttpdDavServer(bool locks)
        : locks_(locks)
    {
    }

    QString missing() const override
    {
        if (installed({"/usr/sbin/lighttpd", "/usr/lib/lighttpd/mod_webdav.so"}))
            return QString();
        return QStringLiteral("lighttpd with mod_webdav is not installed (scripts/install-deps.sh installs lighttpd "
                              "and lighttpd-mod-webdav)");
    }

protected:
    std::optional<Launch> configure(const QString& base, int port) override
    {
        QDir().mkpath(base + QStringLiteral("/lock"));
        writeFile(base + QStringLiteral("/users"), QByteArray(user) + ":" + password + "\n");
        QString config;
        config += QStringLiteral("server.document-root = \"%1/www\"\n").arg(base);
        config += QStringLiteral("server.bind = \"127.0.0.1\"\nserver.port = %1\n").arg(port);
        config += QStringLiteral("server.errorlog = \"%1/logs/error.log\"\n").arg(base);
        config += QStringLiteral("server.upload-dirs = ( \"%1/tmp\" )\n").arg(base);
        config += QStringLiteral("server.modules = ( \"mod_auth\", \"mod_authn_file\", \"mod_webdav\" )\n");
        // As Debian's own configuration does: without a type, lighttpd sends no ETag.
        config += QStringLiteral("mimetype.assign = ( \".json\" => \"application/json\" )\n");
        if (const auto account = unprivileged())
            config += QStringLiteral("server.username = \"%1\"\nserver.groupname = \"%2\"\n")
                          .arg(account->first, account->second);
        config += QStringLiteral("auth.backend = \"plain\"\nauth.backend.plain.userfile = \"%1/users\"\n").arg(base);
        config += QStringLiteral("auth.require = ( \"/dav/\" => ( \"method\" => \"basic\", \"realm\" => \"Quillory "
                                 "test\", \"require\" => \"valid-user\" ) )\n");
        config += QStringLiteral("$HTTP[\"url\"] =~ \"^/dav/\" {\n  webdav.activate = \"enable\"\n");
        if (locks_)
            config += QStringLiteral("  webdav.sqlite-db-name = \"%1/lock/webdav.db\"\n").arg(base);
        config += QStringLiteral("}\n");
        writeFile(base + QStringLiteral("/lighttpd.conf"), config.toUtf8());
        return Launch{QStringLiteral("/usr/sbin/lighttpd"),
                      {QStringLiteral("-D"), QStringLiteral("-f"), base + QStringLiteral("/lighttpd.conf")}};
    }

private:
    bool locks_;
};

// `rclone serve webdav` over a local folder: locks held in memory, preconditions ignored.
class RcloneDavServer : public DavServer {
public:
    QString missing() const override
    {
        return installed({"/usr/bin/rclone"})
                   ? QString()
                   : QStringLiteral("rclone is not installed (scripts/install-deps.sh installs it)");
    }

protected:
    std::optional<Launch> configure(const QString& base, int port) override
    {
        // No configuration of its own, and no listing cached: the tests change
        // the served folder behind its back.
        writeFile(base + QStringLiteral("/rclone.conf"), QByteArray());
        return Launch{QStringLiteral("/usr/bin/rclone"),
                      {QStringLiteral("serve"), QStringLiteral("webdav"), root(), QStringLiteral("--addr"),
                       QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--baseurl"), QStringLiteral("/dav"),
                       QStringLiteral("--user"), QString::fromLatin1(user), QStringLiteral("--pass"),
                       QString::fromLatin1(password), QStringLiteral("--config"), base + QStringLiteral("/rclone.conf"),
                       QStringLiteral("--cache-dir"), base + QStringLiteral("/tmp"), QStringLiteral("--dir-cache-time"),
                       QStringLiteral("0s"), QStringLiteral("--log-file"), logFile(base)}};
    }
};

// nginx with dav-ext as it is usually set up: class 1 only (no LOCK), and its
// PUT ignores If-Match and If-None-Match.
class NginxDavServer : public DavServer {
public:
    static constexpr const char* module = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";

    QString missing() const override
    {
        if (installed({"/usr/sbin/nginx", module}))
            return QString();
        return QStringLiteral("nginx with dav-ext is not installed (scripts/install-deps.sh installs nginx and "
                              "libnginx-mod-http-dav-ext)");
    }

protected:
    std::optional<Launch> configure(const QString& base, int port) override
    {
        writeFile(base + QStringLiteral("/htpasswd"), shaPasswordLine());
        QString config;
        config += QStringLiteral("load_module %1;\n").arg(QLatin1String(module));
        config += QStringLiteral("daemon off;\nworker_processes 1;\npid %1/run/nginx.pid;\n").arg(base);
        config += QStringLiteral("error_log %1/logs/error.log warn;\n").arg(base);
        if (const auto account = unprivileged())
            config += QStringLiteral("user %1 %2;\n").arg(account->first, account->second);
        config += QStringLiteral("events { worker_connections 64; }\n");
        config += QStringLiteral("http {\n  access_log off;\n");
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            config += QStringLiteral("  %1_temp_path %2/tmp/%1;\n").arg(QLatin1String(kind), base);
        config += QStringLiteral("  server {\n"
                                 "    listen 127.0.0.1:%1;\n"
                                 "    root %2/www;\n"
                                 "    location /dav/ {\n"
                                 "      auth_basic \"Quillory test\";\n"
                                 "      auth_basic_user_file %2/htpasswd;\n"
                                 "      client_max_body_size 64m;\n"
                                 "      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
                                 "      dav_ext_methods PROPFIND OPTIONS;\n"
                                 "    }\n"
                                 "  }\n"
                                 "}\n")
                      .arg(port)
                      .arg(base);
        QDir().mkpath(base + QStringLiteral("/run"));
        writeFile(base + QStringLiteral("/nginx.conf"), config.toUtf8());
        return Launch{QStringLiteral("/usr/sbin/nginx"),
                      {QStringLiteral("-p"), base, QStringLiteral("-e"), logFile(base), QStringLiteral("-c"),
                       base + QStringLiteral("/nginx.conf")}};
    }
};

} // namespace

std::unique_ptr<DavServer> DavServer::make(Kind kind)
{
    switch (kind) {
    case Kind::apache:
        return std::make_unique<ApacheDavServer>();
    case Kind::lighttpd:
        return std::make_unique<LighttpdDavServer>(true);
    case Kind::lighttpdWithoutLocks:
        return std::make_unique<LighttpdDavServer>(false);
    case Kind::rclone:
        return std::make_unique<RcloneDavServer>();
    case Kind::nginx:
        return std::make_unique<NginxDavServer>();
    }
    return nullptr;
}

const char* DavServer::name(Kind kind)
{
    switch (kind) {
    case Kind::apache:
        return "Apache";
    case Kind::lighttpd:
        return "Lighttpd";
    case Kind::lighttpdWithoutLocks:
        return "LighttpdWithoutLocks";
    case Kind::rclone:
        return "Rclone";
    case Kind::nginx:
        return "Nginx";
    }
    return "Unknown";
}

// Under /tmp itself: as root the server's workers run as "nobody", who must be
// able to reach the folder through every folder above it.
DavServer::DavServer()
    : directory_(QStringLiteral("/tmp/quillory-dav-XXXXXX"))
{
}

DavServer::~DavServer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished(20000);
        }
    }
}

std::optional<std::pair<QString, QString>> DavServer::unprivileged()
{
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return std::nullopt;
    const group* itsGroup = ::getgrgid(nobody->pw_gid);
    return std::pair{QStringLiteral("nobody"),
                     itsGroup ? QString::fromLocal8Bit(itsGroup->gr_name) : QStringLiteral("nogroup")};
}

bool DavServer::writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QUrl DavServer::collection(const QString& name) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/dav/%2/").arg(port_).arg(name));
}

QString DavServer::root() const
{
    return directory_.path() + QStringLiteral("/www/dav");
}

void DavServer::adopt(const QString& path) const
{
    if (::geteuid() != 0)
        return;
    if (const passwd* nobody = ::getpwnam("nobody"))
        giveTo(path, nobody->pw_uid, nobody->pw_gid);
}

bool DavServer::start()
{
    if (!directory_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    const QString base = directory_.path();
    for (const char* folder : {"www/dav", "logs", "tmp"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(folder));
    // What only this server serves: a probe that reaches another test's server
    // on the same port (same account) reads something else.
    const QString marker = root() + QStringLiteral("/ready-")
                           + QString::number(QRandomGenerator::global()->generate64(), 16);
    const QByteArray token = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    if (!writeFile(marker, token)) {
        error_ = QStringLiteral("could not write %1").arg(marker);
        return false;
    }
    // The port is learnt and let go before the server binds it, so another
    // process may take it meanwhile: then the server ends, and it starts again
    // on another.
    constexpr int attempts = 5;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        {
            // A free loopback port, taken just long enough to learn its number.
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                error_ = QStringLiteral("no free port");
                return false;
            }
            port_ = probe.serverPort();
        }
        const std::optional<Launch> launch = configure(base, port_);
        if (!launch)
            return false;
        if (::geteuid() == 0) {
            if (const passwd* nobody = ::getpwnam("nobody")) {
                giveTo(base, nobody->pw_uid, nobody->pw_gid);
                ::chmod(QFile::encodeName(base).constData(), 0700);
            }
        }

        process_.setProcessChannelMode(QProcess::MergedChannels);
        // A test that dies leaves no server behind.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start(launch->program, launch->arguments);
        if (!process_.waitForStarted(20000)) {
            error_ = process_.errorString();
            return false;
        }
        const QString path = QStringLiteral("/dav/") + QFileInfo(marker).fileName();
        const bool up = QTest::qWaitFor(
            [&] { return process_.state() == QProcess::NotRunning || serves(port_, path, token); }, 30000);
        if (up && process_.state() != QProcess::NotRunning) {
            QFile::remove(marker);
            return true;
        }
        QFile log(logFile(base));
        log.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("%1 did not start: %2 %3")
                     .arg(launch->program, QString::fromLocal8Bit(process_.readAll()),
                          QString::fromLocal8Bit(log.readAll()));
        if (process_.state() != QProcess::NotRunning) {
            // Up, yet never serving the marker: no other port would help.
            process_.kill();
            process_.waitForFinished(20000);
            return false;
        }
        process_.waitForFinished(0);
    }
    return false;
}
