/*
 * Runs a loopback HTTP/1.1 server on a QTcpServer. Each socket's bytes gather in a per-socket
 * buffer, and onReadyRead() cuts out every complete request (headers plus a Content-Length body),
 * asks the handler for a Response, records the request and writes the answer in the way the
 * Response asks: dropped, sent in timed pieces, held for releaseHeld(), cut short, delayed or at
 * once. Keep-alive connections can carry several requests in turn. servePart() and partLength()
 * are static helpers for Range headers, and waitForRequests() runs the event loop until enough
 * requests have been recorded.
 */
#include "FakeHttpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Statuses not listed, 503 among them, go out with the reason phrase "Status".
QByteArray reasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

FakeHttpServer::Response FakeHttpServer::servePart(const Request& request, const QByteArray& content,
                                                   const QByteArray& mime) {
    const QByteArray range = request.header("range");
    Response whole{200, request.method == "HEAD" ? QByteArray() : content, {{"Content-Type", mime}}};
    if (range.isEmpty()) {
        return whole;
    }
    const qint64 size = content.size();
    // A header without the "bytes=" prefix leaves nothing to parse and gets 416.
    const QByteArray asked = range.startsWith("bytes=") ? range.mid(6) : QByteArray();
    const qsizetype dash = asked.indexOf('-');
    bool firstOk = false;
    bool lastOk = false;
    qint64 first = asked.left(dash).toLongLong(&firstOk);
    qint64 last = dash >= 0 && dash + 1 < asked.size() ? asked.mid(dash + 1).toLongLong(&lastOk) : size - 1;
    // For "bytes=-5" on 100 bytes, first becomes 95 and last 99; a suffix longer than the content
    // starts at 0.
    if (dash == 0 && lastOk) { // a suffix: the last N bytes
        first = std::max<qint64>(0, size - last);
        last = size - 1;
        firstOk = true;
    } else if (dash + 1 == asked.size()) {
        lastOk = true;
    }
    // Several ranges, unreadable numbers, a reversed range or a start at or past the end all get
    // 416 with the full size.
    if (dash < 0 || asked.contains(',') || !firstOk || !lastOk || first > last || first >= size) {
        return {416, {}, {{"Content-Range", "bytes */" + QByteArray::number(size)}}};
    }
    // An end past the content is clamped: "bytes=90-199" on 100 bytes serves 90 to 99.
    last = std::min(last, size - 1);
    return {206,
            request.method == "HEAD" ? QByteArray() : content.mid(first, last - first + 1),
            {{"Content-Type", mime},
             {"Accept-Ranges", "bytes"},
             {"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                                   QByteArray::number(size)}}};
}

// Skips servePart()'s checks: parts that are not numbers count as 0, and without "bytes=" the
// whole size is returned. For 100 bytes, "bytes=90-199" gives 10 and "bytes=-5" gives 5.
qint64 FakeHttpServer::partLength(const Request& request, qint64 size) {
    const QByteArray range = request.header("range");
    if (!range.startsWith("bytes=")) {
        return size;
    }
    const QByteArray asked = range.mid(6);
    const qsizetype dash = asked.indexOf('-');
    if (dash == 0) {
        return std::min(size, asked.mid(1).toLongLong());
    }
    const qint64 first = asked.left(dash).toLongLong();
    const qint64 last =
        dash + 1 < asked.size() ? std::min(size - 1, asked.mid(dash + 1).toLongLong()) : size - 1;
    return std::max<qint64>(0, last - first + 1);
}

FakeHttpServer::FakeHttpServer(Handler handler, QObject* parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_handler(std::move(handler)) {
    // Port 0 lets the system pick a free port, which port() reports.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                // deleteLater, because this runs inside the socket's own signal.
                socket->deleteLater();
            });
        }
    });
}

FakeHttpServer::~FakeHttpServer() = default;

quint16 FakeHttpServer::port() const {
    return m_server->serverPort();
}

QUrl FakeHttpServer::url(const QString& path) const {
    // The path is appended as is, so it needs a leading slash; an empty path gives the server's
    // root.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

bool FakeHttpServer::waitForRequests(int n, int timeoutMs) {
    // n counts every request recorded since the server started, not only new ones.
    return QTest::qWaitFor([&] { return m_requests.size() >= n; }, timeoutMs);
}

int FakeHttpServer::releaseHeld(int count) {
    int sent = 0;
    while (!m_held.isEmpty() && (count < 0 || sent < count)) {
        const auto [socket, bytes] = m_held.takeFirst();
        // The QPointer is null once the socket was deleted; an answer for a closed socket is
        // dropped but still counted as sent.
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(bytes);
        }
        ++sent;
    }
    return sent;
}

void FakeHttpServer::sendInPieces(QTcpSocket* socket, QByteArray body, int pieceBytes, int intervalMs,
                                  bool closeAfter) {
    // Parented to the socket, so the timer dies with it. The counter is shared because the
    // by-value lambda must carry it from tick to tick.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [=] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        // The first piece goes out one interval after start: 10 bytes in pieces of 4 leave as 4, 4
        // and 2 on three ticks.
        socket->write(body.mid(*sent, pieceBytes));
        *sent += pieceBytes;
        if (*sent >= body.size()) {
            timer->stop();
            if (closeAfter) {
                socket->disconnectFromHost();
            }
        }
    });
    timer->start(intervalMs);
}

void FakeHttpServer::onReadyRead(QTcpSocket* socket) {
    // Bytes that do not yet form a complete request stay here until the next readyRead.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Loops so that several requests arriving together are each answered in turn.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        Request request;
        // Splitting on '\n' and trimming drops the '\r'. Names are lower-cased, and a repeated
        // header keeps its last value.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
        }
        // A missing Content-Length counts as 0, so the request has no body.
        const qsizetype length = request.header("content-length").toLongLong();
        if (buffer.size() < headerEnd + 4 + length) {
            return;
        }
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        // Without a handler the answer is a default Response: 200 with an empty body.
        const Response response = m_handler ? m_handler(request) : Response{};
        // Recorded only after the handler runs, so requests() inside the handler does not yet hold
        // the current request.
        m_requests.append(request);
        if (response.dropConnection) {
            // Anything still buffered on this socket is never answered.
            socket->abort();
            emit requestReceived();
            return;
        }
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(response.status) + " " + reasonFor(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
        }
        // The declared length replaces the real one and the connection closes after the write, so
        // the client sees the body end early.
        const bool cutShort = response.declaredLength >= 0;
        out += "Content-Length: " +
               QByteArray::number(cutShort ? response.declaredLength : response.body.size()) + "\r\n";
        out += cutShort ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        // Piece-by-piece answers skip both holding and delayMs.
        if (response.pieceBytes > 0) {
            socket->write(out);
            sendInPieces(socket, response.body, response.pieceBytes, response.pieceIntervalMs, cutShort);
            emit requestReceived();
            continue;
        }
        out += response.body;
        // Cut-short answers are never held.
        if (!cutShort && m_holdWhen && m_holdWhen(request)) {
            m_held.append({QPointer<QTcpSocket>(socket), out});
            emit requestReceived();
            continue;
        }
        if (cutShort) {
            socket->write(out);
            socket->disconnectFromHost();
        } else if (response.delayMs > 0) {
            // The socket is the timer's context, so the write is skipped if the socket is gone
            // before the delay ends.
            QTimer::singleShot(response.delayMs, socket, [socket, out] { socket->write(out); });
        } else {
            socket->write(out);
        }
        emit requestReceived();
    }
}
