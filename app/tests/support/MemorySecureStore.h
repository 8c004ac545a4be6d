#pragma once

#include "platform/SecureStore.h"

#include <QMap>
#include <QSet>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <stdexcept>

// A secure store in memory, for tests that are about the state rather than the keychain.
// `unavailable` makes it behave like a machine without a keychain. The other switches
// give the keychain failures the real daemon of the tests cannot be made to give: a
// locked or refusing keyring (`refusal`, optionally for some keys only) and one that
// never answers (`hangs`).
class MemorySecureStore : public SecureStore {
public:
    QMap<QString, QString> entries;
    bool unavailable = false;
    bool hangs = false;
    std::optional<std::string> refusal;
    QSet<QString> refusedKeys; // empty: every key is refused while `refusal` is set

    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await answer(key);
        co_return entries.contains(key) ? std::optional<QString>(entries.value(key)) : std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        co_await answer(key);
        entries.insert(key, value);
    }
    QCoro::Task<> remove(QString key) override {
        co_await answer(key);
        entries.remove(key);
    }
    QCoro::Task<> clear() override {
        co_await answer(QString());
        entries.clear();
    }

private:
    QCoro::Task<> answer(QString key) {
        if (unavailable) {
            throw SecureStoreUnavailable(
                "No system keychain is available: no Secret Service on the session bus");
        }
        if (refusal && (refusedKeys.isEmpty() || refusedKeys.contains(key))) {
            throw std::runtime_error(*refusal);
        }
        if (hangs) {
            // Far beyond any test's time limit: the caller's own limit must end the wait.
            co_await QCoro::sleepFor(std::chrono::hours(1));
        }
    }
};
