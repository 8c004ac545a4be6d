/*
 * Routes Qt's critical and fatal messages and std::terminate into ErrorReporter, while the
 * previously installed message handler still receives each message. It also wraps detached
 * coroutines so that their exceptions are captured. installErrorHooks() keeps the old handlers in
 * file-scope pointers as the new ones take over.
 */
#include "Guard.h"

#include "ErrorReporter.h"

#include <atomic>
#include <cstdlib>
#include <exception>

namespace {

QtMessageHandler g_previousHandler = nullptr;
std::terminate_handler g_previousTerminate = nullptr;

void forward(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
    }
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Debug, info and warning messages go to the previous handler untouched.
    if (type != QtCriticalMsg && type != QtFatalMsg) {
        forward(type, context, message);
        return;
    }
    // A message raised while capturing must not capture again.
    thread_local bool capturing = false;
    // The flag is per thread, so a capture on one thread does not silence a critical message on
    // another.
    if (capturing) {
        forward(type, context, message);
        return;
    }
    capturing = true;
    if (type == QtCriticalMsg) {
        // A critical message does not end the process, so it is forwarded first and then captured.
        forward(type, context, message);
        ErrorReporter::captureText(QStringLiteral("QtCritical"), message, StackTrace::current(2),
                                   QString::fromLatin1(ErrorReporter::kQtMessage));
        capturing = false;
        return;
    }
    // The default handler of a fatal message aborts, so record it first.
    ErrorReporter::captureText(QStringLiteral("QtFatal"), message, StackTrace::current(2),
                               QString::fromLatin1(ErrorReporter::kQtMessage));
    // Gives queued remote reports up to two seconds before the forward below hands the message to
    // a handler that aborts.
    ErrorReporter::flush(std::chrono::seconds(2));
    capturing = false;
    forward(type, context, message);
}

[[noreturn]] void onTerminate() {
    static std::atomic<bool> entered{false};
    // Only the first call captures; any later call, for example from another thread, goes straight
    // to abort.
    if (!entered.exchange(true)) {
        const QString label = QString::fromLatin1(ErrorReporter::kTerminate);
        if (std::exception_ptr error = std::current_exception()) {
            ErrorReporter::capture(error, StackTrace::current(1), label);
        } else {
            ErrorReporter::captureText(QStringLiteral("Terminate"),
                                       QStringLiteral("std::terminate called without an active exception"),
                                       StackTrace::current(1), label);
        }
        ErrorReporter::flush(std::chrono::seconds(2));
    }
    std::abort();
}

// Task and label are taken by value, so the coroutine frame owns its copies and the caller's label
// may go out of scope.
QCoro::Task<> runGuarded(QCoro::Task<> task, QString label) {
    try {
        co_await std::move(task);
    } catch (...) {
        ErrorReporter::capture(std::current_exception(), StackTrace::current(), label);
    }
}

} // namespace

void installErrorHooks() {
    g_previousHandler = qInstallMessageHandler(onQtMessage);
    g_previousTerminate = std::set_terminate(onTerminate);
}

void startDetached(QCoro::Task<> task, const QString& label) {
    // The wrapper runs to its end on its own; the returned handle may go.
    runGuarded(std::move(task), label);
}
