#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Our own account server, started on a free loopback port with its SQLite store in a
// private folder, and stopped when the object goes away.
class LocalAccountServer {
public:
    // `extraArgs` go to the server's command line (e.g. its Google sign-in settings).
    explicit LocalAccountServer(const QStringList& extraArgs = {});
    ~LocalAccountServer();

    bool isRunning() const { return m_port != 0; }
    QString baseUrl() const;
    QString dataDir() const { return m_data.path(); }
    // Ends the server at once, like a machine that went away: requests to its address
    // are refused from now on.
    void stop();
    // What the server printed, for a failing test's message.
    QString output() const { return m_output; }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_output;
};
