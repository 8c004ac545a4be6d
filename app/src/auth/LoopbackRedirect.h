#pragma once

#include "RedirectReceiver.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The loopback end of an OAuth sign-in in the system browser (RFC 8252): listens on
// 127.0.0.1, takes exactly one redirect on its path, answers the browser tab with a
// short page, and ignores stray requests (a favicon, a bare visit). Closes its port
// once the redirect arrived, the wait timed out or the sign-in was cancelled.
class LoopbackRedirect : public RedirectReceiver {
    Q_OBJECT
public:
    explicit LoopbackRedirect(QString path = QStringLiteral("/"), QObject* parent = nullptr);
    ~LoopbackRedirect() override;

    // Port 0 picks a free port. Throws when the port cannot be bound.
    void listen(quint16 port);
    quint16 port() const;
    // The redirect address to register with the provider, e.g. http://127.0.0.1:8787/.
    QString redirectUri() const override;

protected:
    void release() override;

private:
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QString& title, const QString& text);

    QString m_path;
    QTcpServer* m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
