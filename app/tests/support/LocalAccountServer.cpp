/*
 * Runs the account server as a child process on a loopback port the OS picks, with its data in a
 * temporary folder, and reads the chosen port from the server's own output. The process is killed
 * by stop(), or ended by the destructor.
 */
#include "LocalAccountServer.h"

#include <QRegularExpression>

#ifndef RIZAZO_SERVER_PATH
#error "RIZAZO_SERVER_PATH names the rizazo-server executable"
#endif

LocalAccountServer::LocalAccountServer(const QStringList& extraArgs) {
    // Merged channels let the read loop below see the listening line and any error text in one
    // stream.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(RIZAZO_SERVER_PATH),
                    QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                                m_data.path()} +
                        extraArgs);
    if (!m_process.waitForStarted(10000)) {
        m_output = m_process.errorString();
        return;
    }
    // The server prints the port it picked once it listens.
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    // Output accumulates, so a line split across reads still matches; if the server stays silent
    // for 10 s or exits first, the port stays 0 and isRunning() is false.
    while (m_process.waitForReadyRead(10000)) {
        m_output += QString::fromUtf8(m_process.readAll());
        const QRegularExpressionMatch match = listening.match(m_output);
        if (match.hasMatch()) {
            m_port = static_cast<quint16>(match.captured(1).toUInt());
            return;
        }
    }
}

LocalAccountServer::~LocalAccountServer() {
    if (m_process.state() != QProcess::NotRunning) {
        // A terminate request comes first, and kill follows only if the process hasn't exited
        // within 5 s.
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

void LocalAccountServer::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString LocalAccountServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}
