#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on a loopback port for peers we cannot reach from tests
// (Sentry, cloud providers). Each request is answered by a scripted handler and recorded.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query as sent
        QHash<QByteArray, QByteArray> headers; // lower-cased names
        QByteArray body;

        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool dropConnection = false; // close without answering, like a crashed peer
        int delayMs = 0;             // answer this much later, like a slow peer
        // A body cut short: this Content-Length is declared, the body sent, and the
        // connection closed.
        qint64 declaredLength = -1;
        // A slow body: sent in pieces of this size, one every `pieceIntervalMs`.
        int pieceBytes = 0;
        int pieceIntervalMs = 0;
    };
    using Handler = std::function<Response(const Request&)>;

    // `content` as a file host serves it: the part a "Range: bytes=a-b", "bytes=a-" or
    // "bytes=-n" header asks for (206 with Content-Range), 416 for a range it cannot
    // serve, the whole of it without a Range header.
    static Response servePart(const Request& request, const QByteArray& content, const QByteArray& mime);
    // How many bytes of a file of `size` the request's Range header asks for.
    static qint64 partLength(const Request& request, qint64 size);

    explicit FakeHttpServer(Handler handler = {}, QObject* parent = nullptr);
    ~FakeHttpServer() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    quint16 port() const;
    QUrl url(const QString& path = QString()) const;

    const QList<Request>& requests() const { return m_requests; }

    // Answers to the requests `pick` chooses are held back until releaseHeld(): a peer
    // exactly as slow as a test needs, or one that never answers.
    void holdWhen(std::function<bool(const Request&)> pick) { m_holdWhen = std::move(pick); }
    int heldCount() const { return static_cast<int>(m_held.size()); }
    // Sends the oldest `count` held answers (all of them when negative); how many went.
    int releaseHeld(int count = -1);

    // Runs the event loop until n requests arrived or the time is up.
    bool waitForRequests(int n, int timeoutMs = 5000);

signals:
    void requestReceived();

private:
    void onReadyRead(QTcpSocket* socket);
    void sendInPieces(QTcpSocket* socket, QByteArray body, int pieceBytes, int intervalMs, bool closeAfter);

    QTcpServer* m_server;
    Handler m_handler;
    std::function<bool(const Request&)> m_holdWhen;
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> m_held;
    QList<Request> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
