#include "UpdateTestSupport.h"

#include "UpdateSigningKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include <sys/stat.h>

namespace UpdateTest {

SigningKeys SigningKeys::generate()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    SigningKeys keys;
    keys.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    keys.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(keys.publicKey.data()),
                        reinterpret_cast<unsigned char*>(keys.secretKey.data()));
    return keys;
}

QByteArray SigningKeys::sign(QByteArrayView message) const
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return signature;
}

QString SigningKeys::publicText() const
{
    return QString::fromLatin1(encodeBase64(publicKey));
}

QByteArray infoPlist(const std::vector<PlistEntry>& entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n";
    for (const PlistEntry& entry : entries) {
        xml += "\t<key>" + entry.key.toHtmlEscaped().toUtf8() + "</key>\n\t";
        if (!entry.rawElement.isEmpty())
            xml += entry.rawElement.toUtf8();
        else
            xml += "<string>" + entry.string.toHtmlEscaped().toUtf8() + "</string>";
        xml += '\n';
    }
    return xml + "</dict>\n</plist>\n";
}

QByteArray BundleInfo::plist() const
{
    std::vector<PlistEntry> entries{
        {QStringLiteral("CFBundleIdentifier"), identifier, {}},
        {QStringLiteral("CFBundleName"), QStringLiteral("Quillory"), {}},
        {QStringLiteral("CFBundleDisplayName"), QStringLiteral("Quillory"), {}},
        {QStringLiteral("CFBundleExecutable"), QStringLiteral("Quillory"), {}},
        {QStringLiteral("CFBundleShortVersionString"), version, {}},
        {QStringLiteral("CFBundleVersion"), build, {}},
    };
    if (publicKey)
        entries.push_back({QStringLiteral("UpdatePublicEDKey"), *publicKey, {}});
    if (feedUrl)
        entries.push_back({QStringLiteral("UpdateFeedURL"), *feedUrl, {}});
    entries.insert(entries.end(), extra.begin(), extra.end());
    return infoPlist(entries);
}

namespace {

QByteArray launcherScript(const QString& version)
{
    return "#!/bin/sh\nprintf started > \"$(dirname \"$0\")/../../../launched-" + version.toUtf8() + "\"\n";
}

} // namespace

QString writeBundle(const QString& parent, const BundleInfo& info, const QString& folderName)
{
    const QString bundle = parent + QLatin1Char('/') + folderName;
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), info.plist());
    const QString program = bundle + QStringLiteral("/Contents/MacOS/Quillory");
    writeFile(program, launcherScript(info.version));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return bundle;
}

ArchiveEntry ArchiveEntry::file(const QString& path, const QByteArray& contents, int mode)
{
    ArchiveEntry entry;
    entry.path = path;
    entry.contents = contents;
    entry.mode = mode;
    return entry;
}

ArchiveEntry ArchiveEntry::directory(const QString& path, int mode)
{
    ArchiveEntry entry;
    entry.kind = Kind::directory;
    entry.path = path;
    entry.mode = mode;
    return entry;
}

ArchiveEntry ArchiveEntry::symlink(const QString& path, const QString& target)
{
    ArchiveEntry entry;
    entry.kind = Kind::symlink;
    entry.path = path;
    entry.target = target;
    entry.mode = 0777;
    return entry;
}

ArchiveEntry ArchiveEntry::hardlink(const QString& path, const QString& target)
{
    ArchiveEntry entry = symlink(path, target);
    entry.kind = Kind::hardlink;
    entry.mode = 0644;
    return entry;
}

ArchiveEntry ArchiveEntry::special(Kind kind, const QString& path)
{
    ArchiveEntry entry;
    entry.kind = kind;
    entry.path = path;
    return entry;
}

std::vector<ArchiveEntry> bundleEntries(const BundleInfo& info, const QString& topLevel)
{
    return {
        ArchiveEntry::directory(topLevel + QLatin1Char('/')),
        ArchiveEntry::directory(topLevel + QStringLiteral("/Contents/")),
        ArchiveEntry::file(topLevel + QStringLiteral("/Contents/Info.plist"), info.plist()),
        ArchiveEntry::directory(topLevel + QStringLiteral("/Contents/MacOS/")),
        ArchiveEntry::file(topLevel + QStringLiteral("/Contents/MacOS/Quillory"), launcherScript(info.version), 0755),
        ArchiveEntry::directory(topLevel + QStringLiteral("/Contents/Resources/")),
        ArchiveEntry::symlink(topLevel + QStringLiteral("/Contents/Resources/Info.plist"),
                              QStringLiteral("../Info.plist")),
    };
}

namespace {

la_ssize_t appendToBuffer(archive*, void* buffer, const void* bytes, size_t length)
{
    static_cast<QByteArray*>(buffer)->append(static_cast<const char*>(bytes), static_cast<qsizetype>(length));
    return static_cast<la_ssize_t>(length);
}

struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

} // namespace

QByteArray writeArchive(const std::vector<ArchiveEntry>& entries, ArchiveFormat format)
{
    QByteArray bytes;
    std::unique_ptr<archive, WriterFree> out(archive_write_new());
    if (format == ArchiveFormat::zip) {
        archive_write_set_format_zip(out.get());
    } else {
        archive_write_set_format_pax_restricted(out.get());
        archive_write_add_filter_gzip(out.get());
    }
    if (archive_write_open(out.get(), &bytes, nullptr, appendToBuffer, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(out.get()));
    for (const ArchiveEntry& item : entries) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), item.path.toUtf8().constData());
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(item.mode));
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (item.kind) {
        case ArchiveEntry::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), item.contents.size());
            break;
        case ArchiveEntry::Kind::directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ArchiveEntry::Kind::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink_utf8(entry.get(), item.target.toUtf8().constData());
            break;
        case ArchiveEntry::Kind::hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink_utf8(entry.get(), item.target.toUtf8().constData());
            archive_entry_set_size(entry.get(), 0);
            break;
        case ArchiveEntry::Kind::fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        case ArchiveEntry::Kind::characterDevice:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdevmajor(entry.get(), 1);
            archive_entry_set_rdevminor(entry.get(), 3);
            break;
        }
        if (archive_write_header(out.get(), entry.get()) < ARCHIVE_WARN)
            throw std::runtime_error(archive_error_string(out.get()));
        if (item.kind == ArchiveEntry::Kind::file && !item.contents.isEmpty())
            archive_write_data(out.get(), item.contents.constData(), static_cast<size_t>(item.contents.size()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(out.get()));
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("could not write " + path.toStdString());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// --- LocalFeedServer --------------------------------------------------------------

UpdateItem serveRelease(LocalFeedServer& server, const SigningKeys& keys, const QString& version, qint64 build,
                        const QByteArray& archive)
{
    const QString path = QLatin1Char('/') + version + QStringLiteral(".zip");
    server.serve(path, archive);
    UpdateItem item;
    item.version = version;
    item.build = build;
    item.archiveUrl = QUrl(path.mid(1));
    item.length = archive.size();
    item.signature = keys.sign(archive);
    return item;
}

void serveFeed(LocalFeedServer& server, const SigningKeys& keys, const QByteArray& feed)
{
    server.serve(QStringLiteral("/feed.json"), feed);
    server.serve(QStringLiteral("/feed.json.sig"), UpdateFeed::signatureFile(keys.sign(feed)));
}

LocalFeedServer::LocalFeedServer()
{
    if (!listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the local feed server could not listen");
    connect(this, &QTcpServer::newConnection, this, &LocalFeedServer::answer);
}

LocalFeedServer::~LocalFeedServer() = default;

QUrl LocalFeedServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

void LocalFeedServer::serve(const QString& path, const QByteArray& body)
{
    bodies_[path] = body;
}

void LocalFeedServer::serveFile(const QString& path, const QString& filePath)
{
    files_[path] = filePath;
}

void LocalFeedServer::redirect(const QString& path, const QUrl& target)
{
    redirects_[path] = target;
}

void LocalFeedServer::hold(const QString& path)
{
    held_ << path;
}

void LocalFeedServer::trickle(const QString& path, const QByteArray& body, std::chrono::milliseconds interval)
{
    trickles_[path] = {body, interval};
}

void LocalFeedServer::answer()
{
    while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { pending_.erase(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            QByteArray& request = pending_[socket];
            request += socket->readAll();
            if (!request.contains("\r\n\r\n"))
                return;
            const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
            const QString path = line.size() >= 2 ? QString::fromUtf8(line[1]) : QString();
            requests_ << path;
            if (held_.contains(path))
                return;
            if (const auto slow = trickles_.find(path); slow != trickles_.end()) {
                const QByteArray body = slow->second.first;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
                auto* drip = new QTimer(socket);
                connect(drip, &QTimer::timeout, socket, [socket, drip, body, sent = qsizetype(0)]() mutable {
                    if (sent < body.size())
                        socket->write(body.mid(sent++, 1));
                    else
                        drip->stop();
                });
                drip->start(slow->second.second);
                return;
            }
            if (const auto served = files_.find(path); served != files_.end()) {
                auto* file = new QFile(served->second, socket);
                if (file->open(QIODevice::ReadOnly)) {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                  + QByteArray::number(file->size()) + "\r\nConnection: close\r\n\r\n");
                    // A piece at a time, as the socket takes them.
                    const auto more = [socket, file] {
                        if (socket->bytesToWrite() > (1 << 20))
                            return;
                        const QByteArray piece = file->read(1 << 20);
                        if (piece.isEmpty())
                            socket->disconnectFromHost();
                        else
                            socket->write(piece);
                    };
                    connect(socket, &QTcpSocket::bytesWritten, socket, more);
                    more();
                    return;
                }
            }
            QByteArray response;
            if (const auto target = redirects_.find(path); target != redirects_.end()) {
                response = "HTTP/1.1 302 Found\r\nLocation: " + target->second.toEncoded()
                           + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            } else if (const auto body = bodies_.find(path); body != bodies_.end()) {
                response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                           + QByteArray::number(body->second.size()) + "\r\nConnection: close\r\n\r\n" + body->second;
            } else {
                response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            }
            socket->write(response);
            socket->disconnectFromHost();
        });
    }
}

// --- RecordingDriver --------------------------------------------------------------

void RecordingDriver::showUserInitiatedUpdateCheck(UpdateCancellation hook)
{
    events << QStringLiteral("check");
    cancellation = std::move(hook);
}

void RecordingDriver::showUpdateFound(const UpdateItem& found, const UpdateState& foundState, UpdateReply reply)
{
    events << QStringLiteral("found");
    update = found;
    state = foundState;
    foundReply = std::move(reply);
    if (answerFound)
        foundReply(*answerFound);
}

void RecordingDriver::showUpdateNotFound(const UpdateError& reported, UpdateAcknowledgement hook)
{
    events << QStringLiteral("not-found");
    error = reported;
    acknowledgement = std::move(hook);
    if (acknowledgeAtOnce)
        acknowledgement();
}

void RecordingDriver::showUpdaterError(const UpdateError& reported, UpdateAcknowledgement hook)
{
    events << QStringLiteral("error");
    error = reported;
    acknowledgement = std::move(hook);
    if (acknowledgeAtOnce)
        acknowledgement();
}

void RecordingDriver::showDownloadInitiated(UpdateCancellation hook)
{
    events << QStringLiteral("download");
    cancellation = std::move(hook);
}

void RecordingDriver::showDownloadDidReceiveExpectedContentLength(qint64 length)
{
    expectedLength = length;
}

void RecordingDriver::showDownloadDidReceiveData(qint64 length)
{
    received += length;
}

void RecordingDriver::showExtractionStarted()
{
    events << QStringLiteral("extract");
}

void RecordingDriver::showReadyToInstallAndRelaunch(UpdateReply reply)
{
    events << QStringLiteral("ready");
    readyReply = std::move(reply);
    if (answerReady)
        readyReply(*answerReady);
}

void RecordingDriver::showInstallingUpdate()
{
    events << QStringLiteral("installing");
}

void RecordingDriver::dismissUpdateInstallation()
{
    events << QStringLiteral("dismiss");
}

} // namespace UpdateTest
