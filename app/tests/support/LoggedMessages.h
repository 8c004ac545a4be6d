#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the messages the program logs (qDebug, qWarning, ...) while it lives, for
// tests that check what a failure tells the log.
class LoggedMessages {
public:
    LoggedMessages() : m_previous(qInstallMessageHandler(capture)) { lines().clear(); }
    ~LoggedMessages() { qInstallMessageHandler(m_previous); }
    LoggedMessages(const LoggedMessages&) = delete;
    LoggedMessages& operator=(const LoggedMessages&) = delete;

    QString joined() const { return lines().join(QLatin1Char('\n')); }

private:
    static QStringList& lines() {
        static QStringList all;
        return all;
    }
    static void capture(QtMsgType, const QMessageLogContext&, const QString& message) { lines() << message; }

    QtMessageHandler m_previous;
};
