#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

// Signals the end of a task that runs on its own.
class TaskNotifier : public QObject {
    Q_OBJECT
signals:
    void finished();
};

class TimeLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Awaits a task for at most `limit`. On time-out it throws TimeLimitError; the task
// itself keeps running to its end and its result is dropped.
template <typename T>
QCoro::Task<T> awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit, std::string what) {
    // A task without a value stores a flag in its place.
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct Outcome {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto notifier = std::make_shared<TaskNotifier>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<Outcome> out,
                     std::shared_ptr<TaskNotifier> notify) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                out->value.emplace(true);
            } else {
                out->value.emplace(co_await std::move(inner));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
        emit notify->finished();
    };
    [[maybe_unused]] auto running = runner(std::move(task), outcome, notifier);
    if (!outcome->done) {
        co_await qCoro(notifier.get(), &TaskNotifier::finished, limit);
    }
    if (!outcome->done) {
        throw TimeLimitError(what + " took longer than " + std::to_string(limit.count()) + " ms");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*outcome->value);
    }
}
