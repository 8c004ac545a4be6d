#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

// There is no system keychain to keep secrets in. Secrets are never written
// anywhere else, so the program stays signed out.
class SecureStoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Some entries could not be removed; the message names them and the keychain's reason.
class SecureStoreError : public std::runtime_error {
public:
    SecureStoreError(QStringList keptKeys, const QString& reason);

    const QStringList& keptKeys() const { return m_keptKeys; }

private:
    QStringList m_keptKeys;
};

// An encrypted key-value store for tokens and secrets.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    // Removes every entry the program keeps. Keys that could not be removed do not stop
    // the others; they are named by the SecureStoreError thrown at the end.
    virtual QCoro::Task<> clear() = 0;
};

// Every key the program keeps in the secure store.
QStringList knownSecureKeys();
