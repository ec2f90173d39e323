#include "ApacheDavServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace {

const QString modules = QStringLiteral("/usr/lib/apache2/modules");

} // namespace

bool ApacheDavServer::isInstalled()
{
    return QFileInfo(QString::fromLatin1(binary)).isExecutable()
           && QFileInfo::exists(modules + QStringLiteral("/mod_dav_fs.so"));
}

QString ApacheDavServer::missing() const
{
    return isInstalled()
               ? QString()
               : QStringLiteral("apache2 with mod_dav_fs is not installed (scripts/install-deps.sh installs it)");
}

std::optional<DavServer::Launch> ApacheDavServer::configure(const QString& base, int port)
{
    for (const char* folder : {"lock", "run"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(folder));
    // The password file in the {SHA} form Apache reads.
    const QByteArray hash = QCryptographicHash::hash(password, QCryptographicHash::Sha1).toBase64();
    writeFile(base + QStringLiteral("/htpasswd"), QByteArray(user) + ":{SHA}" + hash + "\n");

    QString config;
    config += QStringLiteral("ServerRoot \"%1\"\n").arg(base);
    config += QStringLiteral("ServerName 127.0.0.1\n");
    config += QStringLiteral("Listen 127.0.0.1:%1\n").arg(port);
    config += QStringLiteral("PidFile \"%1/run/apache2.pid\"\n").arg(base);
    config += QStringLiteral("DefaultRuntimeDir \"%1/run\"\n").arg(base);
    config += QStringLiteral("Mutex file:%1/run default\n").arg(base);
    config += QStringLiteral("ErrorLog \"%1/logs/error.log\"\nLogLevel warn\n").arg(base);
    for (const char* module :
         {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "dav", "dav_fs"})
        config += QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(QLatin1String(module), modules);
    if (const auto account = unprivileged())
        config += QStringLiteral("User %1\nGroup %2\n").arg(account->first, account->second);
    config += QStringLiteral("StartServers 1\nServerLimit 2\nThreadsPerChild 16\nMaxRequestWorkers 32\n");
    config += QStringLiteral("DAVLockDB \"%1/lock/DavLock\"\n").arg(base);
    config += QStringLiteral("DocumentRoot \"%1/www\"\n").arg(base);
    config += QStringLiteral("<Directory \"%1/www\">\n"
                             "  Dav On\n"
                             "  AuthType Basic\n"
                             "  AuthName \"Quillory test\"\n"
                             "  AuthBasicProvider file\n"
                             "  AuthUserFile \"%1/htpasswd\"\n"
                             "  Require valid-user\n"
                             "</Directory>\n")
                  .arg(base);
    writeFile(base + QStringLiteral("/apache2.conf"), config.toUtf8());
    return Launch{QString::fromLatin1(binary),
                  {QStringLiteral("-f"), base + QStringLiteral("/apache2.conf"), QStringLiteral("-DFOREGROUND")}};
}
