#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QLocalServer;
class QLocalSocket;

// One running program per user and data folder. The first process listens on a local
// channel that only the same user can open (a socket in the user's private runtime
// folder, checked once more by the peer's credentials where the system tells them);
// a later process, such as the one the desktop starts for an address of the program's
// scheme, hands its arguments over and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The channel of this user and data folder.
    static QString defaultName();
    // The channel for a runtime folder and a data folder (tests start the program with their own).
    static QString nameFor(const QString& runtimeDir, const QString& dataDir);

    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the process that receives hand-offs; false when another one already does.
    // A channel left behind by a process that crashed is taken over.
    bool listen();
    const QString& name() const { return m_name; }
    // Hands `arguments` to the process listening on `name`; true once it confirmed them.
    static bool forward(const QString& name, const QStringList& arguments, std::chrono::milliseconds timeout);

    // Messages larger than this are not read: a hand-off is some addresses and the
    // paths of the files a file manager opened (thousands of them fit).
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;

signals:
    // A later process's arguments (possibly none: it only asked to be shown).
    void received(QStringList arguments);

private:
    void accept(QLocalSocket* socket);
    void read(QLocalSocket* socket);
    static bool sameUser(const QLocalSocket& socket);

    QString m_name;
    QLocalServer* m_server;
};
