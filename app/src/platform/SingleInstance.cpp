#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#if defined(Q_OS_LINUX)
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_UNIX)
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// A peer that has not said everything within this time is dropped.
constexpr int kReadTimeoutMs = 5000;
const QByteArray kConfirmation = QByteArrayLiteral("ok\n");

QByteArray encode(const QStringList& arguments) {
    const QByteArray payload =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << static_cast<quint32>(payload.size());
    message += payload;
    return message;
}

} // namespace

QString SingleInstance::nameFor(const QString& runtimeDir, const QString& dataDir) {
    const QByteArray key =
        QCryptographicHash::hash(QDir::cleanPath(dataDir).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
#if defined(Q_OS_WIN)
    // A named pipe; its access list admits only this user (UserAccessOption).
    Q_UNUSED(runtimeDir);
    return QStringLiteral("rizazo-dedod-oruzor-") + QString::fromLatin1(key);
#else
    // The runtime folder belongs to the user alone (mode 0700), so nobody else can even
    // reach the socket, nor put a file of their own in its place.
    return QDir(runtimeDir)
        .filePath(QStringLiteral("rizazo-dedod-oruzor-%1.sock").arg(QString::fromLatin1(key)));
#endif
}

QString SingleInstance::defaultName() {
    // The data folder lies in the user's own profile: its hash tells users and profiles apart.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
#if defined(Q_OS_WIN)
    return nameFor(QString(), data);
#else
    return nameFor(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), data);
#endif
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(8);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            accept(socket);
        }
    });
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen() {
    // Someone answers: that is the running program. Asked first, because listening puts
    // a new socket in place of an existing one.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return false;
    }
    // Nobody answers: a name left behind by a program that crashed is taken over.
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

bool SingleInstance::sameUser(const QLocalSocket& socket) {
#if defined(Q_OS_LINUX)
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) !=
        0) {
        return false;
    }
    return peer.uid == geteuid();
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(static_cast<int>(socket.socketDescriptor()), &uid, &gid) != 0) {
        return false;
    }
    return uid == geteuid();
#else
    // The pipe's access list (UserAccessOption) already admits this user only.
    Q_UNUSED(socket);
    return true;
#endif
}

void SingleInstance::accept(QLocalSocket* socket) {
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!sameUser(*socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    if (socket->bytesAvailable() > 0) {
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket) {
    if (socket->bytesAvailable() < 4) {
        return;
    }
    quint32 length = 0;
    QDataStream(socket->peek(4)) >> length;
    if (length > kMaxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) {
        return;
    }
    socket->skip(4);
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(socket->read(length), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isArray()) {
        socket->abort();
        return;
    }
    QStringList arguments;
    for (const QJsonValue& value : doc.array()) {
        if (!value.isString()) {
            socket->abort();
            return;
        }
        arguments << value.toString();
    }
    socket->write(kConfirmation);
    socket->disconnectFromServer();
    emit received(arguments);
}

bool SingleInstance::forward(const QString& name, const QStringList& arguments,
                             std::chrono::milliseconds timeout) {
    const QByteArray message = encode(arguments);
    if (message.size() - 4 > kMaxMessageBytes) {
        return false;
    }
    const int limit = static_cast<int>(timeout.count());
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(limit)) {
        return false;
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(limit)) {
        return false;
    }
    QByteArray answer;
    while (answer.size() < kConfirmation.size() && socket.waitForReadyRead(limit)) {
        answer += socket.readAll();
    }
    return answer.startsWith(kConfirmation);
}
