#include "KeychainStore.h"

#include <qcoro/qcorosignal.h>
#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#endif
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// Runs one keychain job to its end; the job deletes itself afterwards.
// Without a session bus the Secret Service cannot be reached; asking anyway makes the
// keychain library try to start a bus of its own and wait for it, so say so at once.
void requireBackend() {
#if defined(Q_OS_LINUX)
    static const bool connected = QDBusConnection::sessionBus().isConnected();
    if (!connected) {
        throw SecureStoreUnavailable("No system keychain is available: there is no D-Bus session bus");
    }
#endif
}

template <typename Job> QCoro::Task<> finish(Job* job) {
    requireBackend();
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job& job) {
    if (job.error() == QKeychain::NoBackendAvailable || job.error() == QKeychain::NotImplemented) {
        throw SecureStoreUnavailable("No system keychain is available: " + job.errorString().toStdString());
    }
    throw std::runtime_error("Keychain error: " + job.errorString().toStdString());
}

} // namespace

SecureStoreError::SecureStoreError(QStringList keptKeys, const QString& reason)
    : std::runtime_error(
          ("The system keychain could not remove " + keptKeys.join(QStringLiteral(", ")) + ": " + reason)
              .toStdString()),
      m_keptKeys(std::move(keptKeys)) {}

QStringList knownSecureKeys() {
    return {QStringLiteral("accessToken"),         QStringLiteral("refreshToken"),
            QStringLiteral("dropboxAccessToken"),  QStringLiteral("dropboxRefreshToken"),
            QStringLiteral("onedriveAccessToken"), QStringLiteral("gdriveAccessToken"),
            QStringLiteral("gdriveRefreshToken"),  QStringLiteral("lastfmSessionKey")};
}

KeychainStore::KeychainStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key) {
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(key);
    co_await finish(job.get());
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        fail(*job);
    }
    co_return job->textData();
}

QCoro::Task<> KeychainStore::write(QString key, QString value) {
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(key);
    job->setTextData(value);
    co_await finish(job.get());
    if (job->error() != QKeychain::NoError) {
        fail(*job);
    }
    if (!m_written.contains(key)) {
        m_written.append(key);
    }
}

QCoro::Task<> KeychainStore::remove(QString key) {
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(key);
    co_await finish(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        fail(*job);
    }
}

QCoro::Task<> KeychainStore::clear() {
    QStringList keys = knownSecureKeys();
    for (const QString& key : m_written) {
        if (!keys.contains(key)) {
            keys.append(key);
        }
    }
    // One key the keychain refuses must not keep the others: every key is tried, and
    // the failure names each key that stayed.
    QStringList kept;
    QString reason;
    bool onlyUnavailable = true;
    for (const QString& key : keys) {
        try {
            co_await remove(key);
        } catch (const SecureStoreUnavailable& e) {
            kept.append(key);
            reason = QString::fromUtf8(e.what());
        } catch (const std::exception& e) {
            kept.append(key);
            reason = QString::fromUtf8(e.what());
            onlyUnavailable = false;
        }
    }
    if (kept.isEmpty()) {
        co_return;
    }
    if (onlyUnavailable) {
        // No keychain at all: nothing was ever stored there.
        throw SecureStoreUnavailable(reason.toStdString());
    }
    throw SecureStoreError(kept, reason);
}
