// The secure store against the session's real Secret Service (gnome-keyring).

#include "platform/KeychainStore.h"

#include "support/AsyncTest.h"

#include <QUuid>

#include <gtest/gtest.h>

TEST(KeychainStore, StoresReadsAndClearsSecretsInTheSystemKeychain) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "needs a session bus with a Secret Service (scripts/test-services.sh starts one)";
    // A service name of its own, so runs never see each other's entries.
    const QString service = QStringLiteral("rizazo-test-") + QUuid::createUuid().toString(QUuid::Id128);
    KeychainStore store(service);
    EXPECT_EQ(runTask(store.read(QStringLiteral("accessToken"))), std::nullopt);
    runTask(store.write(QStringLiteral("accessToken"), QStringLiteral("sécret-1")));
    runTask(store.write(QStringLiteral("custom"), QStringLiteral("x")));
    EXPECT_EQ(runTask(store.read(QStringLiteral("accessToken"))), QStringLiteral("sécret-1"));
    runTask(store.write(QStringLiteral("accessToken"), QStringLiteral("sécret-2")));
    EXPECT_EQ(runTask(store.read(QStringLiteral("accessToken"))), QStringLiteral("sécret-2"));

    // What one run wrote, the next run reads: the secret lives in the keychain, not in the object.
    KeychainStore again(service);
    EXPECT_EQ(runTask(again.read(QStringLiteral("accessToken"))), QStringLiteral("sécret-2"));
    KeychainStore elsewhere(service + QStringLiteral("-other"));
    EXPECT_EQ(runTask(elsewhere.read(QStringLiteral("accessToken"))), std::nullopt);
    runTask(store.remove(QStringLiteral("custom")));
    EXPECT_EQ(runTask(store.read(QStringLiteral("custom"))), std::nullopt);
    runTask(store.remove(QStringLiteral("never-written")));

    runTask(store.write(QStringLiteral("lastfmSessionKey"), QStringLiteral("fm")));
    runTask(store.clear());
    for (const QString& key : knownSecureKeys()) {
        EXPECT_EQ(runTask(store.read(key)), std::nullopt) << key.toStdString();
    }
}

namespace {

// The real keychain, except that it refuses to delete some keys (as a locked item or a
// denied request would); everything else goes to the daemon.
class RefusingKeychain : public KeychainStore {
public:
    RefusingKeychain(QString service, QStringList refused)
        : KeychainStore(std::move(service)), m_refused(std::move(refused)) {}

    QCoro::Task<> remove(QString key) override {
        if (m_refused.contains(key)) {
            throw std::runtime_error("Keychain error: access denied");
        }
        co_await KeychainStore::remove(key);
    }

private:
    QStringList m_refused;
};

} // namespace

TEST(KeychainStore, ClearRemovesEveryKeyItCanAndNamesTheOthers) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "needs a session bus with a Secret Service (scripts/test-services.sh starts one)";
    const QString service = QStringLiteral("rizazo-test-") + QUuid::createUuid().toString(QUuid::Id128);
    RefusingKeychain store(service, {QStringLiteral("accessToken")});
    for (const QString& key : knownSecureKeys()) {
        runTask(store.write(key, QStringLiteral("secret of ") + key));
    }
    try {
        runTask(store.clear());
        ADD_FAILURE() << "a key that stayed must be reported";
    } catch (const SecureStoreError& e) {
        EXPECT_EQ(e.keptKeys(), QStringList{QStringLiteral("accessToken")});
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("accessToken")));
    }
    KeychainStore plain(service);
    EXPECT_EQ(runTask(plain.read(QStringLiteral("accessToken"))), QStringLiteral("secret of accessToken"));
    for (const QString& key : knownSecureKeys()) {
        if (key != QLatin1String("accessToken")) {
            EXPECT_EQ(runTask(plain.read(key)), std::nullopt) << key.toStdString();
        }
    }
    runTask(plain.clear());
}
