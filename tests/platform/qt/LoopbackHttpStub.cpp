/*
 * Serves HTTP/1.1 on localhost for tests. It listens on a port the system picks and collects each
 * connection's bytes into a buffer, parsing each complete request out of it. Every request is
 * recorded and handed to a handler, whose Reply either answers, stalls (writes nothing) or drops
 * the connection. Files is a ready-made handler: an in-memory store keyed by path with an ETag
 * counter, serving GET, conditional PUT, DELETE, and a PROPFIND listing of a folder's direct
 * children.
 */
#include "LoopbackHttpStub.h"

#include <QTcpSocket>

// Names are compared case-insensitively and the first match wins; a missing header and an empty
// one both come back empty.
QByteArray LoopbackHttpStub::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

void LoopbackHttpStub::Files::put(const QByteArray& path, const QByteArray& body)
{
    // The counter goes up before it is used, so the first ETag is the quoted number 1. Every put,
    // overwrites included, gets a new ETag, so ETags handed out earlier stop matching.
    files_.insert(path, File{body, '"' + QByteArray::number(++etags_) + '"'});
}

LoopbackHttpStub::Reply LoopbackHttpStub::Files::answer(const Request& request)
{
    Reply reply;
    const auto found = files_.constFind(request.path);
    const bool exists = found != files_.constEnd();
    const QByteArray ifMatch = request.header("If-Match");
    const QByteArray ifNoneMatch = request.header("If-None-Match");
    if (request.method == "GET") {
        if (!exists) {
            reply.status = 404;
        } else if (!ifNoneMatch.isEmpty() && ifNoneMatch == found->etag) {
            reply.status = 304;
        } else {
            reply.headers = {{"ETag", found->etag}};
            reply.body = found->body;
        }
    } else if (request.method == "PUT") {
        // "If-None-Match: *" fails when the file exists, which makes the PUT create-only. If-Match
        // fails when the file is missing or its ETag differs. Either failure gives 412 and leaves
        // the store unchanged.
        if ((ifNoneMatch == "*" && exists) || (!ifMatch.isEmpty() && (!exists || ifMatch != found->etag))) {
            reply.status = 412;
        } else {
            // 201 for a new file, 204 for a replaced one; both go through put(), so both get a new
            // ETag.
            reply.status = exists ? 204 : 201;
            put(request.path, request.body);
        }
    } else if (request.method == "DELETE") {
        reply.status = files_.remove(request.path) > 0 ? 204 : 404;
    } else if (request.method == "PROPFIND" && request.path.endsWith('/')) {
        reply.status = 207;
        reply.body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
        for (auto file = files_.constBegin(); file != files_.constEnd(); ++file) {
            // Lists only direct children: for "/a/", "/a/x" is listed but "/a/b/y" is not, because
            // a '/' remains after the prefix.
            if (file.key().startsWith(request.path) && !file.key().mid(request.path.size()).contains('/'))
                reply.body += "<D:response><D:href>" + file.key() + "</D:href><D:propstat><D:prop><D:getetag>"
                              + file->etag + "</D:getetag></D:prop></D:propstat></D:response>";
        }
        reply.body += "</D:multistatus>";
    } else {
        reply.status = 405;
    }
    return reply;
}

LoopbackHttpStub::LoopbackHttpStub(Handler handler)
    : handler_(std::move(handler))
{
    // Port 0 lets the system pick a free port, and url() reads it back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackHttpStub::accept);
}

LoopbackHttpStub::~LoopbackHttpStub() = default;

QUrl LoopbackHttpStub::url(const QByteArray& path) const
{
    // The path is added to the URL as given, read as Latin-1.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(QString::fromLatin1(path)));
}

void LoopbackHttpStub::accept()
{
    // Takes every pending connection, since one signal can stand for several.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The stub becomes each socket's parent, so sockets are destroyed along with the stub.
        socket->setParent(this);
        // Each connection has its own buffer, kept alive by the lambda, so partial reads add up
        // until a whole request has arrived.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // Loops so that several requests already in the buffer are all answered from one
            // readyRead.
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                // No blank line yet means the headers are incomplete, so it waits for more data.
                if (end < 0)
                    return;
                Request request;
                // Lines are split on '\n' and trimmed, which removes the '\r' of each CRLF pair.
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.path = first.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    // Lines with no colon, or one at position 0, are skipped.
                    if (colon > 0)
                        request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
                }
                // A missing Content-Length parses as 0, which gives an empty body.
                const qsizetype length = request.header("Content-Length").toLongLong();
                // Waits until the whole body has arrived: with the headers ending at 40 and a
                // length of 10, it needs 54 bytes.
                if (buffer->size() < end + 4 + length)
                    return;
                request.body = buffer->mid(end + 4, length);
                // Takes this request off the buffer, so the next loop pass starts at the following
                // request.
                buffer->remove(0, end + 4 + length);
                requests_.append(request);
                const Reply reply = handler_(request);
                if (reply.kind == Reply::Kind::stall)
                    return;
                if (reply.kind == Reply::Kind::drop) {
                    socket->abort();
                    return;
                }
                // Status line with the reason phrase "Stub", followed by the handler's headers and
                // a Content-Length worked out from the body.
                QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + " Stub\r\n";
                for (const auto& [name, value] : reply.headers)
                    answer += name + ": " + value + "\r\n";
                answer += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
                socket->write(answer);
            }
        });
    }
}
