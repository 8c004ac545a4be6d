// The screen saver inhibition over D-Bus, against a small screen saver service that
// the test registers on the private session bus of scripts/test-services.sh. Without
// a bus these tests fail on purpose.
#include "platform/DBusKeepAwake.h"
#include "support/AsyncTest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Speaks org.freedesktop.ScreenSaver's inhibition calls and remembers them.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    struct Inhibition {
        QString application;
        QString reason;
    };
    QMap<uint, Inhibition> active;
    QList<uint> uninhibited;
    int inhibitCalls = 0;

public slots:
    // Each call counts itself and files the application and reason under a fresh cookie from
    // m_next, so the first call returns 41 and the second 42.
    uint Inhibit(const QString& application, const QString& reason) {
        ++inhibitCalls;
        const uint cookie = m_next++;
        active.insert(cookie, {application, reason});
        return cookie;
    }
    // The cookie is recorded before the check, so a cookie the service never handed out still
    // shows in uninhibited while the caller gets an InvalidArgs error back through QDBusContext.
    void UnInhibit(uint cookie) {
        uninhibited << cookie;
        if (!active.remove(cookie)) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown cookie"));
        }
    }

private:
    // This is the first cookie handed out; each Inhibit takes it and adds one.
    uint m_next = 41;
};

// Test processes share one bus: each registers its own name.
QString serviceName() {
    // Appending the process id keeps test binaries that run at once on the shared bus apart.
    // SetUp, TearDown and lock() all call this, so they always agree on the name.
    return QStringLiteral("org.rizazo.test.ScreenSaver%1").arg(QCoreApplication::applicationPid());
}

class KeepAwakeTest : public ::testing::Test {
protected:
    // The object is registered before the name is claimed, so the object is already there when the
    // name appears on the bus. A separate named connection makes DBusKeepAwake's calls on the
    // default session bus cross the bus rather than stay inside one connection.
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "no D-Bus session bus: run through scripts/test.sh or source scripts/test-services.sh";
        // The service answers on a connection of its own, as another process would.
        m_serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-screen-saver")));
        ASSERT_TRUE(m_serviceBus->isConnected()) << m_serviceBus->lastError().message().toStdString();
        ASSERT_TRUE(m_serviceBus->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                                 QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_serviceBus->registerService(serviceName()))
            << m_serviceBus->lastError().message().toStdString();
    }

    // The guard covers a SetUp that stopped at the environment check before the connection
    // existed. The connection object is dropped before disconnectFromBus closes the named
    // connection it refers to.
    void TearDown() override {
        if (m_serviceBus) {
            m_serviceBus->unregisterService(serviceName());
            m_serviceBus->unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
            m_serviceBus.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-screen-saver"));
        }
    }

    // This builds the lock on the default session bus, pointed at the fake by default; passing
    // another name aims it at a service nobody owns.
    std::unique_ptr<DBusKeepAwake> lock(const QString& service = serviceName()) {
        DBusKeepAwake::Options options;
        options.service = service;
        return std::make_unique<DBusKeepAwake>(QDBusConnection::sessionBus(), options);
    }

    // The fake is exported by address, so it must outlive its registration; TearDown unregisters
    // it before the fixture destroys it.
    FakeScreenSaver saver;

private:
    std::unique_ptr<QDBusConnection> m_serviceBus;
};

} // namespace

TEST_F(KeepAwakeTest, AcquireInhibitsOnceAndReleaseHandsTheCookieBack) {
    auto keepAwake = lock();
    runTask(keepAwake->acquire());
    ASSERT_EQ(saver.active.size(), 1);
    // The cookie is taken from the fake, so the release check can demand exactly the one Inhibit
    // returned.
    const uint cookie = saver.active.firstKey();
    EXPECT_EQ(saver.active.first().application, QStringLiteral("Rizazo Dedod Oruzor"));
    EXPECT_FALSE(saver.active.first().reason.isEmpty());
    EXPECT_TRUE(keepAwake->held());

    // A second acquire while the cookie is held must send no Inhibit, so the call count stays at
    // 1.
    runTask(keepAwake->acquire());
    EXPECT_EQ(saver.inhibitCalls, 1);

    runTask(keepAwake->release());
    EXPECT_TRUE(saver.active.isEmpty());
    EXPECT_EQ(saver.uninhibited, QList<uint>{cookie});
    EXPECT_FALSE(keepAwake->held());

    // Releasing what is not held asks nothing.
    runTask(keepAwake->release());
    EXPECT_EQ(saver.uninhibited.size(), 1);

    // And the lock can be taken again.
    runTask(keepAwake->acquire());
    EXPECT_EQ(saver.active.size(), 1);
    EXPECT_EQ(saver.inhibitCalls, 2);
}

TEST_F(KeepAwakeTest, ReleaseDuringTheRequestGivesTheCookieBackWhenItArrives) {
    auto keepAwake = lock();
    bool acquired = false;
    auto acquiring = [&]() -> QCoro::Task<> {
        co_await keepAwake->acquire();
        acquired = true;
    };
    // Creating the coroutine starts acquire, which stops at its pending Inhibit reply. The release
    // below therefore runs while the cookie is still on its way, and the wait checks that the
    // cookie is handed back once it arrives.
    [[maybe_unused]] auto running = acquiring();
    runTask(keepAwake->release());
    ASSERT_TRUE(QTest::qWaitFor([&] { return acquired && saver.uninhibited.size() == 1; }, 5000));
    EXPECT_EQ(saver.inhibitCalls, 1);
    EXPECT_TRUE(saver.active.isEmpty());
    EXPECT_FALSE(keepAwake->held());
}

TEST_F(KeepAwakeTest, ALockThatGoesAwayReleasesTheScreen) {
    auto keepAwake = lock();
    runTask(keepAwake->acquire());
    ASSERT_EQ(saver.active.size(), 1);
    // Destroying a lock that holds a cookie must give it back; the reply is asynchronous, hence
    // the wait.
    keepAwake.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return saver.active.isEmpty(); }, 5000));
}

TEST_F(KeepAwakeTest, WithoutAScreenSaverAcquireFails) {
    auto keepAwake = lock(QStringLiteral("org.rizazo.test.NoSuchScreenSaver"));
    EXPECT_THROW(runTask(keepAwake->acquire()), std::runtime_error);
    EXPECT_FALSE(keepAwake->held());
    // Nothing is held, so there is nothing to refuse.
    EXPECT_NO_THROW(runTask(keepAwake->release()));

    // A bus that cannot be reached fails the same way.
    DBusKeepAwake offline(QDBusConnection(QStringLiteral("never-connected")));
    // A named connection that was never opened stands for an unreachable bus.
    EXPECT_THROW(runTask(offline.acquire()), std::runtime_error);
}

#include "KeepAwakeTest.moc"
