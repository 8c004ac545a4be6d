/*
 * Turns the program's arguments into either a CommandLine or a text to print, and carries a later
 * launch's work over to the running process. parseCommandLine resolves each positional argument
 * against the working folder. handOver() encodes the addresses and absolute paths as flag-prefixed
 * strings, and parseHandOver reads them back and drops everything else.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

const QString kScheme = QStringLiteral("rizazodedodoruzor:");
const QString kOpenFlag = QStringLiteral("--open-path=");
const QString kImportFlag = QStringLiteral("--import-path=");

// The scheme prefix is matched regardless of case, so an upper-case prefix also counts as an
// address.
bool isAddress(const QString& argument) {
    return argument.startsWith(kScheme, Qt::CaseInsensitive);
}

// A path as given, or a file: URL as a file manager may pass it.
QString localPath(const QString& argument, const QString& workingDir) {
    // A file: URL that names no local file gives an empty string, which the caller then reports as
    // missing.
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        return QUrl(argument).toLocalFile();
    }
    // Relative arguments resolve against workingDir and are then normalised: with workingDir
    // /home/u, "../a/./b.mp3" becomes /home/a/b.mp3.
    return QDir::cleanPath(QDir(workingDir).absoluteFilePath(argument));
}

} // namespace

QStringList CommandLine::handOver() const {
    // The order is addresses, then open paths, then import paths. A path that contains '='
    // survives because parseHandOver cuts only the fixed prefix.
    QStringList out = addresses;
    for (const QString& path : openPaths) {
        out << kOpenFlag + path;
    }
    for (const QString& path : importPaths) {
        out << kImportFlag + path;
    }
    return out;
}

CommandLine parseHandOver(const QStringList& arguments) {
    CommandLine line;
    // An argument that is neither an address nor starts with one of the two prefixes is dropped
    // without notice, and that includes options.
    for (const QString& argument : arguments) {
        if (isAddress(argument)) {
            line.addresses << argument;
        } else if (argument.startsWith(kOpenFlag)) {
            line.openPaths << argument.mid(kOpenFlag.size());
        } else if (argument.startsWith(kImportFlag)) {
            line.importPaths << argument.mid(kImportFlag.size());
        }
    }
    // A hand-over names absolute paths; anything else did not come from this program.
    line.openPaths.removeIf([](const QString& path) { return !QDir::isAbsolutePath(path); });
    line.importPaths.removeIf([](const QString& path) { return !QDir::isAbsolutePath(path); });
    return line;
}

CommandLineOutcome parseCommandLine(const QStringList& arguments, const QString& workingDir) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Rizazo Dedod Oruzor media player: plays the files and "
                                                    "folders given, or opens the library."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption import(QStringLiteral("import"),
                                    QStringLiteral("Import the files and folders given into the library "
                                                   "instead of playing them."));
    const QCommandLineOption quitAfterStart(QStringLiteral("quit-after-start"),
                                            QStringLiteral("Quit once start-up has finished (smoke tests)."));
    const QCommandLineOption reportTestError(
        QStringLiteral("report-test-error"),
        QStringLiteral("Raise one error from an event handler after start-up, to check that error reports "
                       "reach the log file and the reporting service."));
    const QCommandLineOption reportMilestones(
        QStringLiteral("report-milestones"),
        QStringLiteral("Print a line on standard output at the first frame and when start-up has finished "
                       "(start-up benchmark)."));
    const QCommandLineOption tv(
        QStringLiteral("tv"), QStringLiteral("Start in the television layout: a grid of albums and a row of "
                                             "tracks, driven by the arrow keys, Enter and Escape."));
    parser.addOption(import);
    parser.addOption(tv);
    parser.addOption(quitAfterStart);
    parser.addOption(reportTestError);
    parser.addOption(reportMilestones);
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Media files or folders to play (a folder: its media in name "
                                                "order), or to import with --import."),
                                 QStringLiteral("[paths...]"));

    CommandLineOutcome outcome;
    // A failed parse leaves run empty. The text names the program by its file name, so
    // "/usr/bin/player" gives "Try 'player --help'".
    if (!parser.parse(arguments)) {
        outcome.isError = true;
        outcome.exitCode = 2;
        outcome.text = parser.errorText() + QStringLiteral("\nTry '") +
                       QFileInfo(arguments.value(0)).fileName() +
                       QStringLiteral(" --help' for the options.\n");
        return outcome;
    }
    // Help and version both end with exit code 0, isError false and no run, so the caller only
    // prints the text and quits.
    if (parser.isSet(help)) {
        // The parser names the program after the application's arguments, and there is
        // no application yet: it would print a placeholder instead of the name.
        const QString name = QFileInfo(arguments.value(0)).fileName();
        outcome.text =
            parser.helpText().replace(QStringLiteral("<executable_name>"),
                                      name.isEmpty() ? QStringLiteral("rizazo-dedod-oruzor") : name);
        return outcome;
    }
    if (parser.isSet(version)) {
        outcome.text = QCoreApplication::applicationName() + QLatin1Char(' ') +
                       QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return outcome;
    }

    CommandLine line;
    line.tv = parser.isSet(tv);
    line.quitAfterStart = parser.isSet(quitAfterStart);
    line.reportTestError = parser.isSet(reportTestError);
    line.reportMilestones = parser.isSet(reportMilestones);
    // Addresses are kept as given even with --import. Every other argument becomes an absolute
    // path, in importPaths when --import is set and in openPaths otherwise. It stays as its
    // original text in missing when nothing exists at that path.
    for (const QString& argument : parser.positionalArguments()) {
        if (isAddress(argument)) {
            line.addresses << argument;
            continue;
        }
        const QString path = localPath(argument, workingDir);
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            line.missing << argument;
        } else if (parser.isSet(import)) {
            line.importPaths << path;
        } else {
            line.openPaths << path;
        }
    }
    // Only this branch sets run, and that is how callers tell a run apart from a text to print.
    outcome.run = std::move(line);
    return outcome;
}
