#include "ApacheDavServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace {

const QString modules = QStringLiteral("/usr/lib/apache2/modules");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Hands the folder tree to `uid` so the server's workers may use it.
void giveTo(const QString& folder, uid_t uid, gid_t gid)
{
    namespace fs = std::filesystem;
    const fs::path root = QFile::encodeName(folder).toStdString();
    if (::chown(root.c_str(), uid, gid) != 0)
        return;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        (void)::lchown(entry.path().c_str(), uid, gid);
}

} // namespace

// Under /tmp itself: as root the server's workers run as "nobody", who must be
// able to reach the folder through every folder above it.
ApacheDavServer::ApacheDavServer()
    : directory_(QStringLiteral("/tmp/quillory-dav-XXXXXX"))
{
}

ApacheDavServer::~ApacheDavServer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished(20000);
        }
    }
}

bool ApacheDavServer::isInstalled()
{
    return QFileInfo(QString::fromLatin1(binary)).isExecutable()
           && QFileInfo::exists(modules + QStringLiteral("/mod_dav_fs.so"));
}

QUrl ApacheDavServer::collection(const QString& name) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/dav/%2/").arg(port_).arg(name));
}

QString ApacheDavServer::root() const
{
    return directory_.path() + QStringLiteral("/dav/dav");
}

bool ApacheDavServer::start()
{
    if (!directory_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    const QString base = directory_.path();
    for (const char* folder : {"dav", "lock", "logs", "run"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(folder));
    // The password file in the {SHA} form Apache reads.
    const QByteArray hash = QCryptographicHash::hash(password, QCryptographicHash::Sha1).toBase64();
    writeFile(base + QStringLiteral("/htpasswd"), QByteArray(user) + ":{SHA}" + hash + "\n");

    {
        // A free loopback port, taken just long enough to learn its number.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            error_ = QStringLiteral("no free port");
            return false;
        }
        port_ = probe.serverPort();
    }

    QString config;
    config += QStringLiteral("ServerRoot \"%1\"\n").arg(base);
    config += QStringLiteral("ServerName 127.0.0.1\n");
    config += QStringLiteral("Listen 127.0.0.1:%1\n").arg(port_);
    config += QStringLiteral("PidFile \"%1/run/apache2.pid\"\n").arg(base);
    config += QStringLiteral("DefaultRuntimeDir \"%1/run\"\n").arg(base);
    config += QStringLiteral("Mutex file:%1/run default\n").arg(base);
    config += QStringLiteral("ErrorLog \"%1/logs/error.log\"\nLogLevel warn\n").arg(base);
    for (const char* module :
         {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "dav", "dav_fs"})
        config += QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(QLatin1String(module), modules);
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            error_ = QStringLiteral("no account \"nobody\" to serve as");
            return false;
        }
        config += QStringLiteral("User nobody\nGroup #%1\n").arg(nobody->pw_gid);
    }
    config += QStringLiteral("StartServers 1\nServerLimit 2\nThreadsPerChild 16\nMaxRequestWorkers 32\n");
    config += QStringLiteral("DAVLockDB \"%1/lock/DavLock\"\n").arg(base);
    config += QStringLiteral("DocumentRoot \"%1/dav\"\n").arg(base);
    config += QStringLiteral("<Directory \"%1/dav\">\n"
                             "  Dav On\n"
                             "  AuthType Basic\n"
                             "  AuthName \"Quillory test\"\n"
                             "  AuthBasicProvider file\n"
                             "  AuthUserFile \"%1/htpasswd\"\n"
                             "  Require valid-user\n"
                             "</Directory>\n")
                  .arg(base);
    // Served at /dav/: the document root holds one folder of that name.
    QDir().mkpath(base + QStringLiteral("/dav/dav"));
    writeFile(base + QStringLiteral("/apache2.conf"), config.toUtf8());

    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        giveTo(base, nobody->pw_uid, nobody->pw_gid);
        ::chmod(QFile::encodeName(base).constData(), 0700);
    }

    process_.setProcessChannelMode(QProcess::MergedChannels);
    // A test that dies leaves no server behind.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(QString::fromLatin1(binary),
                   {QStringLiteral("-f"), base + QStringLiteral("/apache2.conf"), QStringLiteral("-DFOREGROUND")});
    if (!process_.waitForStarted(20000)) {
        error_ = process_.errorString();
        return false;
    }
    const bool up = QTest::qWaitFor(
        [&] {
            if (process_.state() == QProcess::NotRunning)
                return true;
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
            return socket.waitForConnected(200);
        },
        30000);
    if (!up || process_.state() == QProcess::NotRunning) {
        QFile log(base + QStringLiteral("/logs/error.log"));
        log.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("apache2 did not start: %1 %2")
                     .arg(QString::fromLocal8Bit(process_.readAll()), QString::fromLocal8Bit(log.readAll()));
        return false;
    }
    return true;
}
