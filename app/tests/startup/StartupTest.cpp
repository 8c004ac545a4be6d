/*
 * Checks that failures reach the error log, each as an entry headed "| context ---" followed by
 * the message. The failures come from four places: exceptions thrown in Qt event handlers,
 * failures of detached coroutine tasks, qCritical messages, and errors that reach std::terminate.
 * The ErrorHooks suite starts one fake remote server and points remote reporting at it, so the
 * event-handler case can also be read back as JSON with the user set. A last test starts the real
 * program with --report-test-error and reads its own log file. main gives every run, including
 * death-test children, one private data folder, and installs the hooks before any test runs.
 */
#include "core/ErrorReporter.h"
#include "core/Guard.h"
#include "ui/Application.h"

#include "support/FakeHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <boost/json.hpp>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// An unreadable or missing log reads as empty, so waitForLog keeps polling until the entry appears
// or time runs out.
QString logText() {
    QFile f(ErrorReporter::logFilePath());
    if (!f.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(f.readAll());
}

bool waitForLog(const QString& needle, int timeoutMs = 5000) {
    return QTest::qWaitFor([&] { return logText().contains(needle); }, timeoutMs);
}

// The event object is taken from the third line of the request body, index 2, parsed as JSON.
boost::json::object eventOf(const FakeHttpServer::Request& request) {
    const QList<QByteArray> lines = request.body.split('\n');
    return boost::json::parse(lines.value(2).toStdString()).as_object();
}

class ErrorHooks : public ::testing::Test {
protected:
    // The server answers every request with 200 and "{}". The reporting address embeds its port,
    // so reports go only to this server.
    static void SetUpTestSuite() {
        sentry = new FakeHttpServer([](const FakeHttpServer::Request&) {
            return FakeHttpServer::Response{200, "{}", {}};
        });
        ASSERT_TRUE(
            ErrorReporter::initRemote(QStringLiteral("http://testkey@127.0.0.1:%1/5").arg(sentry->port())));
    }
    static void TearDownTestSuite() {
        delete sentry;
        sentry = nullptr;
    }
    static inline FakeHttpServer* sentry = nullptr;
};

// The throw comes after the timer has fired, so the failure surfaces once the task resumes from
// the event loop rather than inside startDetached's call.
QCoro::Task<> failLater() {
    QTimer timer;
    timer.start(10);
    co_await timer;
    throw std::runtime_error("detached failure");
}

} // namespace

TEST_F(ErrorHooks, AnEventHandlerErrorIsReportedAndTheProgramGoesOn) {
    ErrorReporter::setUser(QStringLiteral("ada@example.com"), QStringLiteral("u-1"), QStringLiteral("Ada"));
    // Only requests after this count are looked at, since earlier tests of the suite may have sent
    // reports.
    const qsizetype before = sentry->requests().size();
    QTimer::singleShot(0, [] { throw std::runtime_error("boom in handler"); });
    bool stillRunning = false;
    // This later timer fires only if the event loop survived the throw in the first one.
    QTimer::singleShot(20, [&] { stillRunning = true; });

    ASSERT_TRUE(waitForLog(QStringLiteral("| QApplication::notify ---\nboom in handler\n")));
    ASSERT_TRUE(sentry->waitForRequests(static_cast<int>(before) + 1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stillRunning; }, 2000));

    const boost::json::object event = eventOf(sentry->requests().at(before));
    EXPECT_EQ(event.at("tags").at("context"), "QApplication::notify");
    EXPECT_EQ(event.at("user").at("email"), "ada@example.com");
    EXPECT_EQ(event.at("user").at("id"), "u-1");
    EXPECT_EQ(event.at("user").at("username"), "Ada");
    EXPECT_EQ(event.at("exception").at("values").at(0).at("value"), "boom in handler");
    // Cleared so events from later tests carry no user.
    ErrorReporter::clearUser();
}

TEST_F(ErrorHooks, ADetachedTaskErrorIsCapturedWithItsLabel) {
    startDetached(failLater(), QStringLiteral("guardedScope"));
    EXPECT_TRUE(waitForLog(QStringLiteral("| guardedScope ---\ndetached failure\n")));
}

TEST_F(ErrorHooks, QtCriticalMessagesAreCaptured) {
    qCritical("critical from the toolkit");
    EXPECT_TRUE(waitForLog(QStringLiteral("| qtMessageHandler ---\ncritical from the toolkit\n")));
    // A warning must not be logged. The 50 ms wait gives the message handler time before the log
    // is checked.
    qWarning("only a warning");
    QTest::qWait(50);
    EXPECT_FALSE(logText().contains(QStringLiteral("only a warning")));
}

namespace {
[[noreturn]] void failOnWorker() {
    throw std::runtime_error("escaped a worker thread");
}
} // namespace

TEST(TerminateHook, AnUncaughtErrorIsLoggedBeforeAbort) {
    // The threadsafe style runs the death test in a re-executed child. That child inherits
    // RIZAZO_STARTUP_TEST_HOME and so writes to the same log the parent reads next.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nobody catches an error on a worker thread: the runtime terminates, and the log keeps it.
    EXPECT_DEATH(std::thread(failOnWorker).join(), "escaped a worker thread");
    EXPECT_TRUE(logText().contains(QStringLiteral("| std::terminate ---\nescaped a worker thread\n")));
}

// The program gets its own HOME and data folder, so its log lands at a known path inside `home`.
TEST(Program, StartsAndWritesACapturedErrorToItsLog) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(RIZAZO_APP_PATH),
                  {QStringLiteral("--report-test-error"), QStringLiteral("--quit-after-start")});
    ASSERT_TRUE(program.waitForFinished(30000)) << program.errorString().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QString stderrText = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(
        stderrText.contains(QStringLiteral("ERROR [QApplication::notify]: Test error report requested")))
        << stderrText.toStdString();
    // A build without remote reporting does not say so at every start.
    EXPECT_FALSE(stderrText.contains(QStringLiteral("SENTRY_DSN"))) << stderrText.toStdString();

    QFile log(home.filePath(QStringLiteral("data/Rivovad/rizazo-dedod-oruzor/logs/zuduzu-ruzeva.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const QString text = QString::fromUtf8(log.readAll());
    // Log entries are separated by blank lines, and each entry starts with "--- ".
    const QStringList entries = text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_TRUE(entries.first().startsWith(QStringLiteral("--- ")));
    EXPECT_TRUE(text.contains(QStringLiteral(
        " | QApplication::notify ---\nTest error report requested with --report-test-error\n")));
}

int main(int argc, char** argv) {
    // Each run (and each death-test child, which inherits the variable) writes its
    // log under one private folder.
    QByteArray home = qgetenv("RIZAZO_STARTUP_TEST_HOME");
    // Only the process that created the folder removes it. Death-test children find the variable
    // already set and leave the folder alone.
    const bool ownsHome = home.isEmpty();
    if (ownsHome) {
        home = QDir::tempPath().toUtf8() + "/rizazo-startup-XXXXXX";
        // mkdtemp replaces the XXXXXX in place in `home`. Failure to create the folder ends the
        // run with 2.
        if (!mkdtemp(home.data())) {
            return 2;
        }
        qputenv("RIZAZO_STARTUP_TEST_HOME", home);
    }
    qputenv("XDG_DATA_HOME", home);
    // A platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Rivovad"));
    QCoreApplication::setApplicationName(QStringLiteral("rizazo-startup-tests"));
    Application app(argc, argv);
    // The hooks are installed after the Application exists and before any test runs.
    installErrorHooks();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (ownsHome) {
        QDir(QString::fromUtf8(home)).removeRecursively();
    }
    return result;
}
