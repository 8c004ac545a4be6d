#pragma once

#include "StackTrace.h"

#include <QString>

#include <chrono>
#include <exception>

// Process-wide error reporting: every captured error goes to the console and the
// local log file, and to Sentry when remote reporting was initialised.
// Safe to call from any thread; never throws.
class ErrorReporter {
public:
    // Context labels of the hooks installed at start-up.
    static constexpr const char* kGuardedScope = "guardedScope";
    static constexpr const char* kEventHandler = "QApplication::notify";
    static constexpr const char* kQtMessage = "qtMessageHandler";
    static constexpr const char* kTerminate = "std::terminate";

    static void capture(const std::exception_ptr& error, const StackTrace& stack, const QString& context);
    static void capture(const std::exception& error, const StackTrace& stack, const QString& context);
    // For errors that arrive as text (toolkit messages) rather than as exceptions.
    static void captureText(const QString& errorType, const QString& errorText, const StackTrace& stack,
                            const QString& context);

    // The log file under the application-support folder; created on first use.
    static QString logFilePath();

    // Turns on remote reporting; an empty or malformed DSN leaves it off.
    // Must be called on a thread with an event loop (the UI thread).
    static bool initRemote(const QString& dsn);
    static bool remoteEnabled();

    static void setUser(const QString& email, const QString& id, const QString& displayName);
    static void clearUser();

    // Waits, on the UI thread, until queued remote reports are sent or the time is up.
    static void flush(std::chrono::milliseconds timeout);
};
