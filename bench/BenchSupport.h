#pragma once

#include "platform/SecureStore.h"

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <optional>
#include <vector>

// The figures of a benchmark's rounds: min, median and max.
struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
    double median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
    }
};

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
