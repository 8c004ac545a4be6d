#pragma once

#include "platform/SecureStore.h"

#include <QMap>

// A secure store in memory, for tests that are about the state rather than the keychain.
// `unavailable` makes it behave like a machine without a keychain.
class MemorySecureStore : public SecureStore {
public:
    QMap<QString, QString> entries;
    bool unavailable = false;

    QCoro::Task<std::optional<QString>> read(QString key) override {
        check();
        co_return entries.contains(key) ? std::optional<QString>(entries.value(key)) : std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        check();
        entries.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        check();
        entries.remove(key);
        co_return;
    }
    QCoro::Task<> clear() override {
        check();
        entries.clear();
        co_return;
    }

private:
    void check() const {
        if (unavailable) {
            throw SecureStoreUnavailable(
                "No system keychain is available: no Secret Service on the session bus");
        }
    }
};
