#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Our own account server, started on a free loopback port with its SQLite store in a
// private folder, and stopped when the object goes away.
class LocalAccountServer {
public:
    // `extraArgs` go on the server's command line (a short token lifetime, say).
    explicit LocalAccountServer(const QStringList& extraArgs = {});
    ~LocalAccountServer();

    bool isRunning() const { return m_port != 0; }
    QString baseUrl() const;
    QString dataDir() const { return m_data.path(); }
    // What the server printed, for a failing test's message.
    QString output() const { return m_output; }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_output;
};
