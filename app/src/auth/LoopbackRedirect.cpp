#include "LoopbackRedirect.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace {

// A browser's request line and headers fit well within this; anything longer is not one.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;

std::exception_ptr failure(const QString& message) {
    return std::make_exception_ptr(std::runtime_error(message.toStdString()));
}

QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

} // namespace

LoopbackRedirect::LoopbackRedirect(QString path, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // Not owned by this object: an answer still being written when the sign-in
            // ends must reach the browser, so the socket lives until it is closed.
            socket->setParent(nullptr);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { m_buffers.remove(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

LoopbackRedirect::~LoopbackRedirect() {
    // Requests that never finished (a stalled connection) are dropped with the listener.
    for (auto it = m_buffers.begin(); it != m_buffers.end(); ++it) {
        it.key()->abort();
    }
}

void LoopbackRedirect::listen(quint16 port) {
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        throw std::runtime_error(QStringLiteral("Could not listen on 127.0.0.1:%1 for the sign-in redirect: %2")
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
    const QByteArray body = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>"
                                           "</head><body style=\"font-family:sans-serif;text-align:center;"
                                           "margin-top:4em\"><h1>%1</h1><p>%2</p></body></html>")
                                .arg(escaped(title), escaped(text))
                                .toUtf8();
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Server Error";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

void LoopbackRedirect::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    if (buffer.size() > kMaxRequestBytes) {
        m_buffers.remove(socket);
        socket->abort();
        return;
    }
    if (!buffer.contains("\r\n\r\n")) {
        return;
    }
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    m_buffers.remove(socket);
    if (requestLine.size() != 3 || requestLine[0] != "GET") {
        answer(socket, 404, QStringLiteral("Not found"), QString());
        return;
    }
    const QUrl target(QString::fromLatin1(requestLine[1]));
    const QUrlQuery query(target);
    const bool isRedirect = target.path() == m_path &&
                            (query.hasQueryItem(QStringLiteral("code")) ||
                             query.hasQueryItem(QStringLiteral("error")) ||
                             query.hasQueryItem(QStringLiteral("state")));
    if (m_settled || !isRedirect) {
        // A favicon, a reload after the sign-in or a visit without an answer: not the redirect.
        answer(socket, 404, QStringLiteral("Not found"), QString());
        return;
    }
    const auto item = [&](const char* name) {
        return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    };
    if (item("state").toUtf8() != m_expectedState) {
        answer(socket, 500, QStringLiteral("Sign-in failed"),
               QStringLiteral("This answer does not belong to the sign-in that was started. Try again from the app."));
        settle(std::nullopt, failure(QStringLiteral("Sign-in failed: the browser's answer did not match this "
                                                    "sign-in (state mismatch)")));
        return;
    }
    if (query.hasQueryItem(QStringLiteral("error"))) {
        answer(socket, 200, QStringLiteral("Sign-in not completed"),
               QStringLiteral("Access was not granted. You can close this window."));
        settle(std::nullopt, failure(QStringLiteral("Error occurred while obtaining access credentials: ") +
                                     item("error")));
        return;
    }
    const QString code = item("code");
    if (code.isEmpty()) {
        answer(socket, 500, QStringLiteral("Sign-in failed"),
               QStringLiteral("No authorization code arrived. Try again from the app."));
        settle(std::nullopt, failure(QStringLiteral("Sign-in failed: the redirect carried no authorization code")));
        return;
    }
    answer(socket, 200, QStringLiteral("Signed in"),
           QStringLiteral("You can close this window and return to Rizazo Dedod Oruzor."));
    settle(code, nullptr);
}

void LoopbackRedirect::settle(std::optional<QString> code, std::exception_ptr failure) {
    if (m_settled) {
        return;
    }
    m_settled = true;
    m_code = std::move(code);
    m_failure = std::move(failure);
    m_server->close(); // the port is free for the next sign-in at once
    emit settled();
}

void LoopbackRedirect::cancel() {
    settle(std::nullopt, failure(QStringLiteral("Sign-in was cancelled")));
}

QCoro::Task<QString> LoopbackRedirect::waitForCode(QByteArray expectedState, std::chrono::milliseconds timeout) {
    m_expectedState = std::move(expectedState);
    if (!m_settled) {
        co_await qCoro(this, &LoopbackRedirect::settled, timeout);
    }
    if (!m_settled) {
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(timeout).count();
        settle(std::nullopt,
               failure(minutes > 0 ? QStringLiteral("Sign-in timed out: the browser did not come back within %1 "
                                                    "minute(s). Try again.")
                                         .arg(minutes)
                                   : QStringLiteral("Sign-in timed out: the browser did not come back. Try again.")));
    }
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
    co_return *m_code;
}
