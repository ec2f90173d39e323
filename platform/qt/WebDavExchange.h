#pragma once

#include "CloudError.h"
#include "SyncCredentials.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QFile;

// The HTTP exchange with one WebDAV collection, for the WebDAV cloud database:
// requests, their answers, and the CloudError a failed answer means.
//
// Requests go out with the user name and password given, which never appear in
// a URL, a message or a log. TLS is verified, only redirects to the same server
// are followed, and nothing is cached or kept as a cookie. An answer that sends
// nothing for the inactivity timeout fails, and so does one larger than its
// request's limit (the rest is never read). No request is repeated.
//
// Failures name the server: 401/403 notAuthenticated; 404 unknownItem; 412 and
// 423 serverRecordChanged; refused connections networkUnavailable; 5xx
// serviceUnavailable; an answer that stops coming (inactivity) or a connection
// dropped after a request was sent networkFailure; the rest internalError.
class WebDavExchange : public QObject {
    Q_OBJECT

public:
    struct Request {
        Request(QByteArray verb, QUrl address, QList<std::pair<QByteArray, QByteArray>> extraHeaders = {},
                QByteArray content = {})
            : method(std::move(verb))
            , url(std::move(address))
            , headers(std::move(extraHeaders))
            , body(std::move(content))
        {
        }
        QByteArray method;
        QUrl url;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // A file whose bytes are the body.
        QString uploadFile;
        // Sent at most once, even when its connection closes before the answer.
        bool once = false;
        // A file the answer's body is written to instead of memory.
        std::shared_ptr<QFile> sink;
        // Records, identities and listings are small; anything larger is not ours.
        qint64 limit = 4 * 1024 * 1024;
    };

    struct Response {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
        QByteArray etag;
        QByteArray lockToken;
        QByteArray dav;
        QByteArray allow;
        bool overLimit = false;
        bool ok() const { return status >= 200 && status < 300; }
        // What the server would have answered, for an outcome found before asking it.
        static Response of(int status)
        {
            Response response;
            response.status = status;
            return response;
        }
    };
    using Answer = std::function<void(Response)>;

    // A resource in a PROPFIND listing.
    struct Member {
        QString href;
        QByteArray etag;
        QDateTime modified;
        bool collection = false;
        // The last segment of its path.
        QString name() const;
    };

    WebDavExchange(QUrl collection, std::chrono::milliseconds inactivityTimeout);
    // Answers still on their way find nothing to call.
    ~WebDavExchange() override;

    // The collection's address: a path that ends in "/".
    const QUrl& collection() const { return collection_; }
    // The collection's address as messages name it.
    std::string location() const;
    // A resource inside the collection.
    QUrl urlOf(const QString& relative) const;

    // The credentials every request carries from now on.
    void useCredentials(std::optional<SyncCredentials> credentials) { credentials_ = std::move(credentials); }
    bool hasCredentials() const { return credentials_.has_value(); }

    // Sends `request`; `answer` is called on the main thread with what came back.
    void send(Request request, Answer answer);
    // The failure `response` means; `what` says what was being done or asked for.
    CloudError errorFor(const Response& response, const QString& what) const;

    // A PROPFIND of `url`'s members: their ETags, dates and kinds.
    static Request listing(QUrl url);
    // The members of a PROPFIND 207 answer; none for a document that is not one.
    static std::optional<std::vector<Member>> members(const QByteArray& body);

    // Requests sent so far, by method.
    int requestCount(const QByteArray& method) const { return requestCounts_.value(method); }
    int requestCount() const;

private:
    QUrl collection_;
    std::chrono::milliseconds inactivityTimeout_;
    std::optional<SyncCredentials> credentials_;
    QNetworkAccessManager network_;
    QHash<QByteArray, int> requestCounts_;
};
