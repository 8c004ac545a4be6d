#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

class QTcpServer;
class QTcpSocket;

// The loopback end of an OAuth sign-in in the system browser (RFC 8252): listens on
// 127.0.0.1, takes exactly one redirect on its path, answers the browser tab with a
// short page, and ignores stray requests (a favicon, a bare visit). Closes its port
// once the redirect arrived, the wait timed out or the sign-in was cancelled.
class LoopbackRedirect : public QObject {
    Q_OBJECT
public:
    explicit LoopbackRedirect(QString path = QStringLiteral("/"), QObject* parent = nullptr);
    ~LoopbackRedirect() override;

    // Port 0 picks a free port. Throws when the port cannot be bound.
    void listen(quint16 port);
    quint16 port() const;
    // The redirect address to register with the provider, e.g. http://127.0.0.1:8787/.
    QString redirectUri() const;

    // The authorization code of the one redirect whose `state` equals `expectedState`.
    // Throws with a readable message on a refused consent, a mismatched state, a
    // redirect without a code, the time-out and cancel().
    QCoro::Task<QString> waitForCode(QByteArray expectedState, std::chrono::milliseconds timeout);
    void cancel();

signals:
    void settled();

private:
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QString& title, const QString& text);
    void settle(std::optional<QString> code, std::exception_ptr failure);

    QString m_path;
    QTcpServer* m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QByteArray m_expectedState;
    bool m_settled = false;
    std::optional<QString> m_code;
    std::exception_ptr m_failure;
};
