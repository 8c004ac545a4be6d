#pragma once

#include "SecureStore.h"

// Secrets in the system keychain (Secret Service on Linux, Credential Manager on
// Windows, Keychain on macOS). Refuses to fall back to plain text.
class KeychainStore : public SecureStore {
public:
    explicit KeychainStore(QString service = QStringLiteral("rizazo-dedod-oruzor"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<> clear() override;

private:
    QString m_service;
    QStringList m_written;
};
