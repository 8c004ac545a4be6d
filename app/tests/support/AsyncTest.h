#pragma once

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Runs a task to its end on a local event loop and hands back its result or its
// exception. GoogleTest's assertions do not work inside coroutines; tests await here
// and assert outside.
//
// The outcome lives in a shared object that the running coroutine owns too: a task that
// outlasts the time limit finishes later into that object, never into this function's
// frame, which is gone by then.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct Outcome {
        std::optional<Stored> result;
        std::exception_ptr error;
        bool done = false;
        QEventLoop* loop = nullptr; // null once nobody waits any more
    };
    auto outcome = std::make_shared<Outcome>();
    // Parameters, not captures: they live in the coroutine's frame, which outlives the lambda.
    auto run = [](QCoro::Task<T> inner, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                out->result.emplace(true);
            } else {
                out->result.emplace(co_await std::move(inner));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
        if (out->loop) {
            out->loop->quit();
        }
    };
    [[maybe_unused]] auto running = run(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done) {
        throw std::runtime_error("task did not finish in time");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->result);
    }
}
