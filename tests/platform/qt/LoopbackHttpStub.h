#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QUrl>

#include <functional>

// A scripted HTTP/1.1 server on a loopback port: each request is answered as
// the test's handler says, or left unanswered (a stall), or answered by closing
// the connection once the request has fully arrived (a server that stored the
// body and then lost the connection).
class LoopbackHttpStub : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
    };
    struct Reply {
        enum class Kind { answer, stall, drop };
        Kind kind = Kind::answer;
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };
    using Handler = std::function<Reply(const Request&)>;

    // The files of a stub that keeps state: what a PUT stored, answered to GET
    // with a strong ETag, with the conditions of If-Match and If-None-Match, and
    // listed to a PROPFIND of their folder, as a plain WebDAV server does.
    class Files {
    public:
        Reply answer(const Request& request);
        void put(const QByteArray& path, const QByteArray& body);
        bool contains(const QByteArray& path) const { return files_.contains(path); }
        QByteArray body(const QByteArray& path) const { return files_.value(path).body; }

    private:
        struct File {
            QByteArray body;
            QByteArray etag;
        };
        QMap<QByteArray, File> files_;
        int etags_ = 0;
    };

    explicit LoopbackHttpStub(Handler handler);
    ~LoopbackHttpStub() override;

    QUrl url(const QByteArray& path) const;
    const QList<Request>& requests() const { return requests_; }

private:
    void accept();

    QTcpServer server_;
    Handler handler_;
    QList<Request> requests_;
};
