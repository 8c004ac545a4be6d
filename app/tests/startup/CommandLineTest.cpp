// The program's command line: what it prints and how it ends for help, version and
// mistakes (read from the real program), and what a later process hands over to the
// running one (read through the real channel).

#include "app/CommandLine.h"
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// `exitCode` stays -1 when the program timed out or did not end normally, so it never equals an
// expected code.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the real program with private folders and waits for it to end.
ProgramRun runProgram(const QStringList& arguments, const QString& workingDir = QDir::currentPath(),
                      const QString& runtimeDir = QString(), const QString& dataDir = QString()) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program start with no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The program derives its single-instance channel and data folder from these two variables, so
    // both are set together whenever a private runtime folder is given.
    if (!runtimeDir.isEmpty()) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir);
    }
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(workingDir);
    program.start(QStringLiteral(RIZAZO_APP_PATH), arguments);
    ProgramRun run;
    // The program gets up to 60 s. On timeout it is killed and waited for so no process outlives
    // the test, and `err` marks the case.
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished();
        run.err = QStringLiteral("<did not end>");
        return run;
    }
    // A crash counts as -1 even though QProcess still reports some exit code.
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(program.readAllStandardError());
    return run;
}

// Each case checks substrings of standard output and standard error; an empty expected text
// matches anything. Mistakes end with code 2 even when a valid option like --version comes first.
TEST(CommandLine, HelpVersionAndMistakesFromTheRealProgram) {
    struct Case {
        QStringList arguments;
        int exitCode;
        QString inOut;
        QString inErr;
    };
    const std::vector<Case> cases{
        {{"--help"}, 0, "Usage: rizazo-dedod-oruzor [options] [paths...]", ""},
        {{"--help"}, 0, "--import", ""},
        {{"--help"}, 0, "--tv", ""},
        {{"-h"}, 0, "Media files or folders to play", ""},
        {{"--version"}, 0, "rizazo-dedod-oruzor ", ""},
        {{"--frobnicate"}, 2, "", "Unknown option 'frobnicate'."},
        {{"--version", "--frobnicate"}, 2, "", "Try 'rizazo-dedod-oruzor --help'"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(c.arguments);
        const std::string args = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << args << ": " << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(c.inOut)) << args << ": " << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.inErr)) << args << ": " << run.err.toStdString();
        // A mistake prints only to standard error, so nothing on standard output can be taken for
        // a real answer.
        if (c.exitCode == 2) {
            EXPECT_TRUE(run.out.isEmpty()) << args;
        }
    }
}

// parseCommandLine gets the temporary folder as its working directory, so relative names resolve
// against it. "./Album/" comes back as the folder's path with no trailing slash, a file address
// becomes its local path, and a name of nothing stays as typed in `missing`.
TEST(CommandLine, PathsAreMadeAbsoluteAndSortedIntoOpenImportAndMissing) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Album")));
    QFile song(dir.filePath(QStringLiteral("song.wav")));
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    // The cases rely on the file existing; only a few bytes are written.
    song.write("RIFF");
    song.close();
    const QString album = dir.filePath(QStringLiteral("Album"));
    const QString songPath = dir.filePath(QStringLiteral("song.wav"));
    struct Case {
        const char* name;
        QStringList arguments;
        QStringList open;
        QStringList import;
        QStringList missing;
        QStringList addresses;
    };
    const std::vector<Case> cases{
        {"relative paths", {"song.wav", "./Album/"}, {songPath, album}, {}, {}, {}},
        {"--import takes every path", {"--import", "song.wav", album}, {}, {songPath, album}, {}, {}},
        {"a file address from a file manager",
         {QUrl::fromLocalFile(songPath).toString()},
         {songPath},
         {},
         {},
         {}},
        {"names of nothing", {"gone.mp3", "song.wav"}, {songPath}, {}, {"gone.mp3"}, {}},
        {"the program's own addresses",
         {"rizazodedodoruzor://oauth?code=1"},
         {},
         {},
         {},
         {"rizazodedodoruzor://oauth?code=1"}},
    };
    for (const Case& c : cases) {
        // The program name is put first, in the place of argv[0], so every listed argument is
        // parsed as an option or path.
        const CommandLineOutcome outcome =
            parseCommandLine(QStringList{QStringLiteral("rizazo-dedod-oruzor")} + c.arguments, dir.path());
        ASSERT_TRUE(outcome.run) << c.name << ": " << outcome.text.toStdString();
        EXPECT_EQ(outcome.run->openPaths, c.open) << c.name;
        EXPECT_EQ(outcome.run->importPaths, c.import) << c.name;
        EXPECT_EQ(outcome.run->missing, c.missing) << c.name;
        EXPECT_EQ(outcome.run->addresses, c.addresses) << c.name;

        // What travels to a running program reads back the same.
        const CommandLine back = parseHandOver(outcome.run->handOver());
        EXPECT_EQ(back.openPaths, c.open) << c.name;
        EXPECT_EQ(back.importPaths, c.import) << c.name;
        EXPECT_EQ(back.addresses, c.addresses) << c.name;
        // None of the table's cases passes --tv, so it must stay off.
        EXPECT_FALSE(outcome.run->tv) << c.name;
    }
    // The television layout is this process's own choice; it does not travel.
    const CommandLineOutcome tv = parseCommandLine(
        {QStringLiteral("rizazo-dedod-oruzor"), QStringLiteral("--tv"), songPath}, dir.path());
    ASSERT_TRUE(tv.run);
    EXPECT_TRUE(tv.run->tv);
    EXPECT_EQ(tv.run->openPaths, QStringList{songPath});
    EXPECT_FALSE(parseHandOver(tv.run->handOver()).tv);
}

// parseHandOver ignores options meant for a starting process and drops the relative open path.
// Even the absolute bare path "/abs/plain.wav" does not reach `openPaths`; only the absolute
// `--import-path` survives.
TEST(CommandLine, AHandOverCarriesNoOptionsAndNoRelativePaths) {
    const CommandLine line =
        parseHandOver({QStringLiteral("--quit-after-start"), QStringLiteral("--report-test-error"),
                       QStringLiteral("--open-path=relative/file.wav"),
                       QStringLiteral("--import-path=/abs/dir"), QStringLiteral("/abs/plain.wav")});
    EXPECT_FALSE(line.quitAfterStart);
    EXPECT_FALSE(line.reportTestError);
    EXPECT_TRUE(line.openPaths.isEmpty());
    EXPECT_EQ(line.importPaths, QStringList{QStringLiteral("/abs/dir")});
}

// A second launch of the real program from a file manager, in another folder: it
// hands the files over with absolute paths to the running program and ends.
TEST(CommandLine, ASecondLaunchHandsItsFilesToTheRunningProgram) {
    // The test itself plays the running program: it listens on the channel the real program
    // computes from the same runtime and data folders.
    QTemporaryDir runtime;
    QTemporaryDir data;
    QTemporaryDir music;
    QFile song(music.filePath(QStringLiteral("song.wav")));
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.write("RIFF");
    song.close();
    // The data part matches what the program uses under XDG_DATA_HOME, so the second process finds
    // this listener.
    SingleInstance running(SingleInstance::nameFor(
        runtime.path(), data.filePath(QStringLiteral("Rivovad/rizazo-dedod-oruzor"))));
    ASSERT_TRUE(running.listen());
    QList<QStringList> received;
    QObject::connect(&running, &SingleInstance::received,
                     [&](const QStringList& arguments) { received << arguments; });

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(music.path());
    // "song.wav" comes before "--import" yet arrives as an import path, so --import applies to
    // every path wherever it stands. "missing.wav" is only reported on standard error, and the
    // exit code stays 0.
    second.start(QStringLiteral(RIZAZO_APP_PATH),
                 {QStringLiteral("song.wav"), QStringLiteral("--import"), QStringLiteral("missing.wav")});
    // The test's own event loop must run for the channel to answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError())
                    .contains(QStringLiteral("no such file or folder: missing.wav")));
    // Exactly one message carries the whole hand-over.
    ASSERT_EQ(received.size(), 1);
    const CommandLine handed = parseHandOver(received.front());
    EXPECT_EQ(handed.importPaths, QStringList{music.filePath(QStringLiteral("song.wav"))});
    EXPECT_TRUE(handed.openPaths.isEmpty());
}

} // namespace

// Two real processes share private runtime, data and config folders. The first runs with
// --report-milestones and writes "ready" to standard output once started. The second must hand
// over its import and end without printing "ready", and the first must then report the received
// line and keep running.
TEST(CommandLine, TwoRealProgramsMakeOneWindow) {
    QTemporaryDir runtime;
    QTemporaryDir data;
    QTemporaryDir config;
    QTemporaryDir music;
    QFile song(music.filePath(QStringLiteral("song.wav")));
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.write("RIFF");
    song.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());

    // The first program starts and says when it is ready.
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(RIZAZO_APP_PATH), {QStringLiteral("--report-milestones")});
    QString firstOut;
    // Standard output is drained by each read, so the text is gathered in `firstOut` for later
    // checks and failure messages.
    const auto readFirst = [&] {
        firstOut += QString::fromLocal8Bit(first.readAllStandardOutput());
        return firstOut;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Waiting also ends if the first program exits, so an early crash fails at once
            // through the next assertion instead of after 60 s.
            return readFirst().contains(QStringLiteral("ready\n")) || first.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    // The second, started as a file manager would with a file, hands it over and ends.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(music.path());
    second.start(QStringLiteral(RIZAZO_APP_PATH), {QStringLiteral("--import"), QStringLiteral("song.wav")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // The second program never reached its own ready point; it only handed over.
    EXPECT_FALSE(QString::fromLocal8Bit(second.readAllStandardOutput()).contains(QStringLiteral("ready")));

    // The hand-over carries the absolute path built from the second program's working directory.
    const QString expected =
        QStringLiteral("handed-over --import-path=") + music.filePath(QStringLiteral("song.wav"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFirst().contains(expected); }, 30000))
        << firstOut.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    // The first program is asked to end and is killed if it has not ended within 20 s.
    first.terminate();
    if (!first.waitForFinished(20000)) {
        first.kill();
        first.waitForFinished();
    }
}
