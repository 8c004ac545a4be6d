// The single-instance channel: a later process's arguments reach the first one, a
// channel left by a crashed process is taken over, and what is not a well-formed
// hand-off from the same user is dropped without stopping the channel.

#include "platform/SingleInstance.h"

#include <QDataStream>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The later process: it blocks while it hands over, so it runs beside the event loop.
std::future<bool> forwardLater(const QString& name, const QStringList& arguments) {
    return std::async(std::launch::async,
                      [name, arguments] { return SingleInstance::forward(name, arguments, 5s); });
}

bool finished(std::future<bool>& result) {
    return QTest::qWaitFor([&] { return result.wait_for(0s) == std::future_status::ready; }, 10000);
}

// Sends raw bytes on the channel, as a confused or hostile peer would.
std::future<bool> sendRaw(const QString& name, QByteArray bytes) {
    return std::async(std::launch::async, [name, bytes] {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(5000)) {
            return false;
        }
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        // The channel drops the peer: the connection ends without a confirmation.
        socket.waitForDisconnected(5000);
        return socket.readAll().isEmpty();
    });
}

QByteArray framed(const QByteArray& payload, quint32 length) {
    QByteArray out;
    QDataStream(&out, QIODevice::WriteOnly) << length;
    return out + payload;
}

} // namespace

TEST(SingleInstance, ALaterProcessHandsItsArgumentsToTheFirst) {
    QTemporaryDir runtime;
    const QString name = SingleInstance::nameFor(runtime.path(), QStringLiteral("/data/a"));
    EXPECT_TRUE(name.startsWith(runtime.path()));
    EXPECT_NE(name, SingleInstance::nameFor(runtime.path(), QStringLiteral("/data/b")));

    SingleInstance first(name);
    ASSERT_TRUE(first.listen());
    // Only the user can reach the channel.
    EXPECT_EQ(QFileInfo(name).permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    SingleInstance second(name);
    EXPECT_FALSE(second.listen());

    QSignalSpy received(&first, &SingleInstance::received);
    const QStringList addresses{QStringLiteral("rizazodedodoruzor://oauth/dropbox?code=c%201&state=s"),
                                QStringLiteral("ünïcode")};
    std::future<bool> handed = forwardLater(name, addresses);
    ASSERT_TRUE(finished(handed));
    EXPECT_TRUE(handed.get());
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(), addresses);

    // A start without addresses only asks to be shown.
    std::future<bool> bare = forwardLater(name, {});
    ASSERT_TRUE(finished(bare));
    EXPECT_TRUE(bare.get());
    ASSERT_EQ(received.count(), 2);
    EXPECT_TRUE(received.at(1).at(0).toStringList().isEmpty());
}

TEST(SingleInstance, NobodyListeningMeansNoHandOffAndALeftoverChannelIsTakenOver) {
    QTemporaryDir runtime;
    const QString name = SingleInstance::nameFor(runtime.path(), QStringLiteral("/data"));
    EXPECT_FALSE(SingleInstance::forward(name, {QStringLiteral("x")}, 1s));

    // A process that crashed leaves its socket file behind, with nobody on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = name.toLocal8Bit();
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(name));

    SingleInstance instance(name);
    EXPECT_TRUE(instance.listen());
    QSignalSpy received(&instance, &SingleInstance::received);
    std::future<bool> handed = forwardLater(name, {QStringLiteral("after the crash")});
    ASSERT_TRUE(finished(handed));
    EXPECT_TRUE(handed.get());
    EXPECT_EQ(received.count(), 1);
}

TEST(SingleInstance, MalformedHandOffsAreDroppedAndTheChannelStaysOpen) {
    QTemporaryDir runtime;
    const QString name = SingleInstance::nameFor(runtime.path(), QStringLiteral("/data"));
    SingleInstance instance(name);
    ASSERT_TRUE(instance.listen());
    QSignalSpy received(&instance, &SingleInstance::received);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"longer than allowed", framed("[]", SingleInstance::kMaxMessageBytes + 1)},
        {"not JSON", framed("rizazodedodoruzor://x", 21)},
        {"not a list", framed(R"({"a":"b"})", 9)},
        {"not texts", framed("[1,2]", 5)},
    };
    for (const Case& c : cases) {
        std::future<bool> sent = sendRaw(name, c.bytes);
        ASSERT_TRUE(finished(sent)) << c.name;
        EXPECT_TRUE(sent.get()) << c.name;
    }
    EXPECT_EQ(received.count(), 0);
    std::future<bool> handed = forwardLater(name, {QStringLiteral("still here")});
    ASSERT_TRUE(finished(handed));
    EXPECT_TRUE(handed.get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }));
}

TEST(SingleInstance, AProcessOfAnotherUserIsTurnedAway) {
    const QString setpriv = QStringLiteral("/usr/bin/setpriv");
    const QString python = QStringLiteral("/usr/bin/python3");
    if (geteuid() != 0 || !QFileInfo::exists(setpriv) || !QFileInfo::exists(python)) {
        GTEST_SKIP() << "acting as another user needs root, setpriv and python3";
    }
    QTemporaryDir runtime;
    const QString name = SingleInstance::nameFor(runtime.path(), QStringLiteral("/data"));
    SingleInstance instance(name);
    ASSERT_TRUE(instance.listen());
    // Open the folder and the socket to everybody: only the peer's credentials stand in the way.
    const auto everybody = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                           QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                           QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), everybody));
    ASSERT_TRUE(QFile::setPermissions(name, everybody));
    QSignalSpy received(&instance, &SingleInstance::received);

    // A well-formed hand-off, sent as the user "nobody"; it prints how many bytes came back.
    const QString client =
        QStringLiteral("import json, socket, struct, sys\n"
                       "s = socket.socket(socket.AF_UNIX)\n"
                       "s.connect(sys.argv[1])\n"
                       "p = json.dumps(['rizazodedodoruzor://oauth/dropbox?code=x&state=y']).encode()\n"
                       "n = 0\n"
                       "try:\n"
                       "    s.sendall(struct.pack('>I', len(p)) + p)\n"
                       "    while True:\n"
                       "        c = s.recv(64)\n"
                       "        if not c: break\n"
                       "        n += len(c)\n"
                       "except (ConnectionResetError, BrokenPipeError):\n"
                       "    pass\n"
                       "print(n)\n");
    QProcess other;
    other.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), python, QStringLiteral("-c"), client, name});
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_EQ(other.readAllStandardOutput().trimmed(), "0");
    EXPECT_EQ(received.count(), 0);

    // The same hand-off from this user is taken.
    std::future<bool> handed = forwardLater(name, {QStringLiteral("mine")});
    ASSERT_TRUE(finished(handed));
    EXPECT_TRUE(handed.get());
    EXPECT_EQ(received.count(), 1);
}
