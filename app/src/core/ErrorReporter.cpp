/*
 * Sends each captured error to up to three places in order: standard error, the process's local
 * ErrorLog, and a SentryClient once initRemote() has stored one in the process-wide atomic
 * pointer. Both capture overloads reduce an exception to a type name and a text and then call
 * captureText(). setUser, clearUser and flush act only when a remote client exists, and flush also
 * requires the calling thread to be the client's own.
 */
#include "ErrorReporter.h"

#include "AppConfig.h"
#include "ErrorLog.h"
#include "Errors.h"
#include "SentryClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// A function-local static is built once, on the first capture or logFilePath() call, and its
// initialisation is safe across threads.
ErrorLog& processLog() {
    // Worked out on first use so the application name is set by then.
    static ErrorLog log(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    return log;
}

// Set once at start-up and kept for the run; never cleared.
std::atomic<SentryClient*> g_remote{nullptr};

// Written straight to stderr and flushed, so the line appears even if the process dies right
// after.
void printToConsole(const QString& context, const QString& text, const QString& stackText) {
    const QByteArray line = ("ERROR [" + context + "]: " + text + "\n" + stackText).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void ErrorReporter::captureText(const QString& errorType, const QString& errorText, const StackTrace& stack,
                                const QString& context) {
    const QString stackText = stack.toText();
    printToConsole(context, errorText, stackText);
    // A log failure is reported on stderr and swallowed, so capturing never throws into the code
    // that reported the error.
    try {
        processLog().append(QDateTime::currentDateTime(), context, errorText, stackText);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to write local error log: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Failed to write local error log: unknown error\n");
    }
    if (SentryClient* remote = g_remote.load()) {
        remote->capture(errorType, errorText, stack, context);
    }
}

void ErrorReporter::capture(const std::exception_ptr& error, const StackTrace& stack,
                            const QString& context) {
    captureText(errorTypeName(error), errorText(error), stack, context);
}

void ErrorReporter::capture(const std::exception& error, const StackTrace& stack, const QString& context) {
    captureText(errorTypeName(error), errorText(error), stack, context);
}

QString ErrorReporter::logFilePath() {
    return processLog().path();
}

bool ErrorReporter::initRemote(const QString& dsn) {
    // An empty DSN, or a call after a client was already stored, only reports whether a client
    // exists.
    if (dsn.isEmpty() || g_remote.load()) {
        return g_remote.load() != nullptr;
    }
    const auto parsed = SentryDsn::parse(dsn);
    if (!parsed) {
        std::fprintf(stderr, "SENTRY_DSN is not a valid Sentry DSN; remote error reporting stays off.\n");
        return false;
    }
    // Parented to the application object, which deletes it at shutdown; the environment label
    // follows the build type.
    auto* client = new SentryClient(*parsed, AppConfig::version(),
                                    AppConfig::isReleaseBuild() ? QStringLiteral("production")
                                                                : QStringLiteral("development"),
                                    QCoreApplication::instance());
    g_remote.store(client);
    return true;
}

bool ErrorReporter::remoteEnabled() {
    return g_remote.load() != nullptr;
}

void ErrorReporter::setUser(const QString& email, const QString& id, const QString& displayName) {
    if (SentryClient* remote = g_remote.load()) {
        remote->setUser({id, displayName, email});
    }
}

void ErrorReporter::clearUser() {
    if (SentryClient* remote = g_remote.load()) {
        remote->clearUser();
    }
}

void ErrorReporter::flush(std::chrono::milliseconds timeout) {
    SentryClient* remote = g_remote.load();
    // The event loop and sendPostedEvents only work for the client on its own thread; called from
    // any other thread, flush returns at once.
    if (!remote || QThread::currentThread() != remote->thread()) {
        return;
    }
    QEventLoop loop;
    // The timer bounds the wait: the loop ends on whichever comes first, the time-out or the
    // client's idle signal.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    QObject::connect(remote, &SentryClient::idle, &loop, &QEventLoop::quit);
    // Queued captures have not reached the network yet; let them through first.
    QCoreApplication::sendPostedEvents(remote);
    // With nothing pending, no loop is entered, so the call does not sit out the whole time-out.
    if (remote->pendingCount() > 0) {
        loop.exec();
    }
}
