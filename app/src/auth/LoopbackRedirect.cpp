/*
 * Listens on the IPv4 loopback address for the browser's return from a sign-in, collecting each
 * connection's bytes in a per-socket buffer until the header end arrives. Only a GET to the
 * configured path that carries code, error or state counts as the redirect. It is judged by the
 * base class's judge() against expectedState(), answered with a short HTML page, and passed to
 * settle(), which records the first outcome and calls release() to close the port. Every other
 * request, and any request after settlement, gets a 404.
 */
#include "LoopbackRedirect.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <stdexcept>

namespace {

// A browser's request line and headers fit well within this; anything longer is not one.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;

// Title and text are escaped before going into the page, so any text passed to answer() shows
// literally instead of being read as markup.
QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

} // namespace

LoopbackRedirect::LoopbackRedirect(QString path, QObject* parent)
    : RedirectReceiver(parent), m_path(std::move(path)), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal can stand for several queued connections, so the loop drains
        // them all.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // Not owned by this object: an answer still being written when the sign-in
            // ends must reach the browser, so the socket lives until it is closed.
            socket->setParent(nullptr);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            // Dropping the buffer on disconnect keeps m_buffers from holding a pointer that
            // deleteLater is about to free.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { m_buffers.remove(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

LoopbackRedirect::~LoopbackRedirect() {
    // Requests that never finished (a stalled connection) are dropped with the listener.
    for (auto it = m_buffers.begin(); it != m_buffers.end(); ++it) {
        // Only sockets still collecting a request are in m_buffers; answered ones were removed and
        // are left to finish writing.
        it.key()->abort();
    }
}

void LoopbackRedirect::listen(quint16 port) {
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        throw std::runtime_error(
            QStringLiteral("Could not listen on 127.0.0.1:%1 for the sign-in redirect: %2")
                .arg(port)
                .arg(m_server->errorString())
                .toStdString());
    }
}

quint16 LoopbackRedirect::port() const {
    return m_server->serverPort();
}

QString LoopbackRedirect::redirectUri() const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(m_path);
}

void LoopbackRedirect::answer(QTcpSocket* socket, int status, const QString& title, const QString& text) {
    const QByteArray body =
        QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>"
                       "</head><body style=\"font-family:sans-serif;text-align:center;"
                       "margin-top:4em\"><h1>%1</h1><p>%2</p></body></html>")
            .arg(escaped(title), escaped(text))
            .toUtf8();
    // Only 200, 404 and 500 are passed here; any other status would carry the 500 reason text.
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Server Error";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    // The length counts the UTF-8 bytes of the body, not its characters.
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    // Pending bytes are written before the connection closes; the disconnected signal then
    // schedules the socket's deletion.
    socket->disconnectFromHost();
}

void LoopbackRedirect::onReadyRead(QTcpSocket* socket) {
    // The first read creates an empty buffer for the socket.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    if (buffer.size() > kMaxRequestBytes) {
        m_buffers.remove(socket);
        socket->abort();
        return;
    }
    // Only the request line and headers matter; until the blank line arrives, wait for more data.
    if (!buffer.contains("\r\n\r\n")) {
        return;
    }
    // "GET /?code=abc&state=xyz HTTP/1.1" splits into exactly three parts; anything else is not a
    // request this listener serves.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    m_buffers.remove(socket);
    if (requestLine.size() != 3 || requestLine[0] != "GET") {
        answer(socket, 404, QStringLiteral("Not found"), QString());
        return;
    }
    const QUrl target(QString::fromLatin1(requestLine[1]));
    const QUrlQuery query(target);
    // Requiring code, error or state keeps a bare visit to the path from using up the single
    // sign-in.
    const bool isRedirect = target.path() == m_path && (query.hasQueryItem(QStringLiteral("code")) ||
                                                        query.hasQueryItem(QStringLiteral("error")) ||
                                                        query.hasQueryItem(QStringLiteral("state")));
    if (isSettled() || !isRedirect) {
        // A favicon, a reload after the sign-in or a visit without an answer: not the redirect.
        answer(socket, 404, QStringLiteral("Not found"), QString());
        return;
    }
    const Verdict verdict = judge(query, expectedState());
    if (!verdict.stateMatched) {
        answer(socket, 500, QStringLiteral("Sign-in failed"),
               QStringLiteral(
                   "This answer does not belong to the sign-in that was started. Try again from the app."));
    } else if (verdict.consentRefused) {
        answer(socket, 200, QStringLiteral("Sign-in not completed"),
               QStringLiteral("Access was not granted. You can close this window."));
    } else if (!verdict.code) {
        answer(socket, 500, QStringLiteral("Sign-in failed"),
               QStringLiteral("No authorization code arrived. Try again from the app."));
    } else {
        answer(socket, 200, QStringLiteral("Signed in"),
               QStringLiteral("You can close this window and return to Rizazo Dedod Oruzor."));
    }
    // Settling after the answer was written lets the page go out before release() closes the
    // listener; the sockets have no parent, so they outlive it.
    settle(verdict.code, verdict.failure);
}

void LoopbackRedirect::release() {
    m_server->close(); // the port is free for the next sign-in at once
}
