/*
 * Sends HTTP requests to one WebDAV collection and turns their answers into Response values and
 * CloudErrors. send gives each request the credentials, no cache, no cookies, same-server
 * redirects and an inactivity timeout, then picks a body: a file, bytes readable once, or plain
 * bytes. It counts the request by method and gathers the answer in chunks, aborting past the
 * request's limit, and calls the answer when the reply finishes. errorFor maps a Response to a
 * code and a message naming the server, while listing and members build a Depth 1 PROPFIND and
 * read its multistatus.
 */
#include "WebDavExchange.h"

#include <QFile>
#include <QLocale>
#include <QNetworkRequest>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

namespace {

// Asks each member for its ETag, date and resource type; the collection element that resourcetype
// holds for a subcollection is what members reads as Member::collection.
const QByteArray propfindEtags = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<propfind xmlns=\"DAV:\"><prop><getetag/><getlastmodified/><resourcetype/></prop></propfind>");

// An HTTP date ("Wed, 16 Dec 2026 20:50:00 GMT"), as WebDAV's getlastmodified gives it.
QDateTime httpDate(const QString& text)
{
    // The C locale keeps the English day and month names independent of the user's locale; Qt's
    // RFC 2822 parser is the fallback when the fixed form does not match.
    QDateTime date = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::RFC2822Date);
    // The clock reading is kept and marked as UTC; text neither parser reads leaves an invalid
    // QDateTime, which members stores as it is.
    date.setTimeSpec(Qt::UTC);
    return date;
}

// A request body that can be read once only. Qt sends a request again when its
// connection closes before an answer; a body it cannot rewind makes that an
// error instead, so a save whose answer was lost is never repeated.
class OneShotBody : public QIODevice {
public:
    // Opened read-only at once, so Qt can read from it as soon as it gets it.
    explicit OneShotBody(QByteArray bytes, QObject* parent)
        : QIODevice(parent)
        , bytes_(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    // The unread rest of the bytes plus whatever QIODevice has buffered itself, so Qt sees every
    // byte still to come.
    qint64 bytesAvailable() const override { return bytes_.size() - position_ + QIODevice::bytesAvailable(); }
    // Refusing to rewind is what stops Qt from sending the body a second time.
    bool reset() override { return false; }

protected:
    qint64 readData(char* data, qint64 size) override
    {
        // Copies at most what is left: with 10 bytes, position 8 and size 4, two bytes are copied;
        // at the end it returns 0.
        const qint64 count = std::min(size, bytes_.size() - position_);
        std::memcpy(data, bytes_.constData() + position_, static_cast<std::size_t>(count));
        position_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 position_ = 0;
};

} // namespace

WebDavExchange::WebDavExchange(QUrl collection, std::chrono::milliseconds inactivityTimeout)
    : collection_(std::move(collection))
    , inactivityTimeout_(inactivityTimeout)
{
    // Only this exchange's own requests: no cookies kept, no cache, no proxy credentials.
    network_.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

WebDavExchange::~WebDavExchange()
{
    // Replies are children of the manager; disconnecting before abort keeps the finished signal
    // that abort emits from calling an answer while this exchange is being destroyed.
    for (QNetworkReply* reply : network_.findChildren<QNetworkReply*>()) {
        reply->disconnect(this);
        reply->abort();
    }
}

std::string WebDavExchange::location() const
{
    // RemoveUserInfo keeps any user name or password in the address out of messages.
    return collection_.toDisplayString(QUrl::RemoveUserInfo).toStdString();
}

QUrl WebDavExchange::urlOf(const QString& relative) const
{
    // Relies on the collection path ending in "/": "/dav/lib/" with "assets/x" gives
    // "/dav/lib/assets/x".
    QUrl url = collection_;
    url.setPath(collection_.path() + relative);
    return url;
}

int WebDavExchange::requestCount() const
{
    int total = 0;
    for (int count : requestCounts_)
        total += count;
    return total;
}

void WebDavExchange::send(Request request, Answer answer)
{
    QNetworkRequest http(request.url);
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    http.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    http.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    http.setTransferTimeout(static_cast<int>(inactivityTimeout_.count()));
    // Basic authentication in a header only; without credentials the request goes out with no
    // Authorization at all.
    if (credentials_) {
        const QByteArray pair = QByteArray::fromStdString(credentials_->user + ":" + credentials_->password);
        http.setRawHeader("Authorization", "Basic " + pair.toBase64());
    }
    // Set after Authorization, so a request header of the same name replaces it.
    for (const auto& [name, value] : request.headers)
        http.setRawHeader(name, value);
    // PROPFIND and LOCK bodies are XML; a request that names its own type keeps it.
    if (!request.body.isEmpty() && !http.hasRawHeader("Content-Type"))
        http.setRawHeader("Content-Type", "application/xml; charset=utf-8");

    QNetworkReply* reply = nullptr;
    if (!request.uploadFile.isEmpty()) {
        auto* file = new QFile(request.uploadFile);
        // A file that cannot be opened is answered with status 0 and UnknownContentError, which
        // errorFor reports as networkFailure; the single shot calls the answer on a later turn of
        // the event loop, never inside send, and this request is not counted.
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            QTimer::singleShot(0, this, [answer = std::move(answer)] {
                Response failed;
                failed.error = QNetworkReply::UnknownContentError;
                answer(failed);
            });
            return;
        }
        http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        reply = network_.sendCustomRequest(http, request.method, file);
        // The reply owns the file, so it stays open for the whole upload and is deleted with the
        // reply.
        file->setParent(reply);
    } else if (request.once) {
        // Qt then reads the body from the device as it sends rather than keeping its own copy; a
        // sequential device has no size to ask, so the length is given up front.
        http.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        http.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        auto* body = new OneShotBody(request.body, nullptr);
        reply = network_.sendCustomRequest(http, request.method, body);
        body->setParent(reply);
    } else {
        // Plain bytes, which Qt may send again if the connection closes before the answer.
        reply = network_.sendCustomRequest(http, request.method, request.body);
    }
    // Counted when sent, whether or not the request later fails.
    ++requestCounts_[request.method];

    struct Received {
        QByteArray body;
        qint64 total = 0;
        bool overLimit = false;
    };
    // Shared by the readyRead and finished handlers, so both add to the same total.
    auto received = std::make_shared<Received>();
    auto take = [reply, received, limit = request.limit, sink = request.sink] {
        // After an abort the reply is closed, so later signals read nothing more.
        if (received->overLimit || !reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        received->total += chunk.size();
        // The running total is checked before a chunk is kept: with the 4 MiB limit, chunks of 3
        // MiB then 2 MiB reach 5 MiB, so the second is dropped and the reply aborted; bytes
        // already written to a sink stay there.
        if (received->total > limit) {
            // Enough to know it is too much: the rest is never read.
            received->overLimit = true;
            reply->abort();
            return;
        }
        if (sink)
            sink->write(chunk);
        else
            received->body += chunk;
    };
    connect(reply, &QNetworkReply::readyRead, this, take);
    connect(reply, &QNetworkReply::finished, this, [reply, received, take, answer = std::move(answer)] {
        // Collects the last bytes that arrived with no readyRead before finished.
        take();
        Response response;
        response.overLimit = received->overLimit;
        response.error = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No HTTP status when the answer went over the limit or none came; errorFor tells these
        // apart by overLimit and error.
        response.status = received->overLimit || !status.isValid() ? 0 : status.toInt();
        response.body = std::move(received->body);
        response.etag = reply->rawHeader("ETag");
        response.lockToken = reply->rawHeader("Lock-Token");
        response.dav = reply->rawHeader("DAV");
        response.allow = reply->rawHeader("Allow");
        // Headers are copied first; deleteLater because the reply is still emitting its signal.
        reply->deleteLater();
        answer(std::move(response));
    });
}

CloudError WebDavExchange::errorFor(const Response& response, const QString& what) const
{
    using Code = CloudError::Code;
    const QString server = QString::fromStdString(location());
    auto error = [](Code code, const QString& text) { return CloudError(code, text.toStdString()); };
    // Checked before anything else, since an over-limit answer also carries an abort error.
    if (response.overLimit)
        return error(Code::internalError, QStringLiteral("The WebDAV server at %1 sent more than expected for %2; "
                                                         "nothing of it was used.")
                                              .arg(server, what));
    const int status = response.status;
    if (status == 0) {
        switch (response.error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
            return error(Code::networkUnavailable,
                         QStringLiteral("The WebDAV server at %1 cannot be reached.").arg(server));
        case QNetworkReply::SslHandshakeFailedError:
            return error(Code::internalError,
                         QStringLiteral("The WebDAV server at %1 could not prove its identity (its TLS certificate "
                                        "was not accepted).")
                             .arg(server));
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError:
            return error(Code::internalError,
                         QStringLiteral("The WebDAV server at %1 sent a redirect that was not followed.").arg(server));
        // Every other failure without a status, such as a connection closed in the middle of an
        // answer, is networkFailure.
        default:
            return error(
                Code::networkFailure,
                QStringLiteral("The connection to the WebDAV server at %1 was lost while %2.").arg(server, what));
        }
    }
    // 403 is treated the same as 401: the credentials are not good for this collection.
    if (status == 401 || status == 403)
        return error(Code::notAuthenticated,
                     QStringLiteral("The WebDAV server at %1 did not accept the user name and password (HTTP %2).")
                         .arg(server)
                         .arg(status));
    if (status == 404)
        return error(Code::unknownItem, QStringLiteral("The WebDAV server at %1 has nothing at %2.").arg(server, what));
    if (status == 412 || status == 423)
        return error(Code::serverRecordChanged,
                     QStringLiteral("The library on the WebDAV server at %1 was changed by someone else.").arg(server));
    if (status >= 500)
        return error(
            Code::serviceUnavailable,
            QStringLiteral("The WebDAV server at %1 is unavailable right now (HTTP %2).").arg(server).arg(status));
    // A 3xx that reaches here is an answer Qt did not follow.
    if (status >= 300 && status < 400)
        return error(Code::internalError,
                     QStringLiteral("The WebDAV server at %1 sent a redirect to another server; it was not followed.")
                         .arg(server));
    // Anything else, such as 405, is internalError naming the status.
    return error(
        Code::internalError,
        QStringLiteral("The WebDAV server at %1 answered HTTP %2 while %3.").arg(server).arg(status).arg(what));
}

WebDavExchange::Request WebDavExchange::listing(QUrl url)
{
    // Depth 1 asks for the collection itself and its direct members only; send gives the body its
    // XML type.
    return Request("PROPFIND", std::move(url), {{"Depth", "1"}}, propfindEtags);
}

std::optional<std::vector<WebDavExchange::Member>> WebDavExchange::members(const QByteArray& body)
{
    const QString dav = QStringLiteral("DAV:");
    QXmlStreamReader reader(body);
    std::vector<Member> members;
    Member current;
    bool inResponse = false;
    bool sawMultistatus = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // Only elements in the DAV: namespace count, whatever prefix the server gives them.
        if (reader.isStartElement() && reader.namespaceUri() == dav) {
            const auto name = reader.name();
            if (name == QLatin1String("multistatus")) {
                sawMultistatus = true;
            } else if (name == QLatin1String("response")) {
                inResponse = true;
                // Each response starts a fresh Member, pushed at its end tag; a property missing
                // from it stays empty, and the listed collection itself comes back as a member
                // too.
                current = Member();
            } else if (inResponse && name == QLatin1String("href")) {
                // The href is percent-decoded, so names compare as plain text.
                current.href = QUrl::fromPercentEncoding(reader.readElementText().trimmed().toUtf8());
            } else if (inResponse && name == QLatin1String("getetag")) {
                // The ETag is kept as the server wrote it, quotes and any weak prefix included.
                current.etag = reader.readElementText().trimmed().toUtf8();
            } else if (inResponse && name == QLatin1String("getlastmodified")) {
                current.modified = httpDate(reader.readElementText().trimmed());
            } else if (inResponse && name == QLatin1String("collection")) {
                current.collection = true;
            }
        } else if (reader.isEndElement() && reader.namespaceUri() == dav
                   && reader.name() == QLatin1String("response")) {
            inResponse = false;
            members.push_back(current);
        }
    }
    // XML errors or no multistatus mean the answer is not a listing; a multistatus with no
    // responses gives an empty list.
    if (reader.hasError() || !sawMultistatus)
        return std::nullopt;
    return members;
}

QString WebDavExchange::Member::name() const
{
    QString path = href;
    // A trailing "/" is dropped first, so "/dav/lib/assets/" gives "assets" and "/dav/lib/a.json"
    // gives "a.json"; an href with no "/" is returned whole.
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
