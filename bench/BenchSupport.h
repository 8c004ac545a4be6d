#pragma once

#include "platform/SecureStore.h"

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <optional>

// Nothing secret is read in these runs; a store that holds nothing stands in.
class EmptySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
    QCoro::Task<> clear() override { co_return; }
};

// Runs the event loop until `task` is done: the benchmarks measure from plain code.
// The loop sleeps until an event comes (the time-limited overload of processEvents
// never waits: it would spin and take a core from the threads being measured).
template <typename T> void wait(QCoro::Task<T>& task) {
    QEventLoop loop;
    while (!task.isReady()) {
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
}
