#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the program was asked to do on its command line.
struct CommandLine {
    // The television layout, whatever detection says.
    bool tv = false;
    bool quitAfterStart = false;
    bool reportTestError = false;
    bool reportMilestones = false;
    // Addresses of the program's scheme, e.g. a sign-in's answer that the browser passed on.
    QStringList addresses;
    // Absolute paths of files and folders to play without importing them.
    QStringList openPaths;
    // Absolute paths of files and folders to import into the library.
    QStringList importPaths;
    // Arguments that name no file or folder.
    QStringList missing;

    // The arguments a later process hands to the running one: what it was asked to
    // open, with every path made absolute, since the two need not share a folder.
    QStringList handOver() const;
    bool hasWork() const { return !addresses.isEmpty() || !openPaths.isEmpty() || !importPaths.isEmpty(); }
};

// The outcome of reading a command line: either options to run with, or a text to
// print (help, version, or what was wrong) and the exit code to end with.
struct CommandLineOutcome {
    std::optional<CommandLine> run;
    QString text;
    bool isError = false;
    int exitCode = 0;
};

// Reads `arguments` (the program's name first); relative paths are taken from
// `workingDir`. An unknown option or a missing value ends with exit code 2.
CommandLineOutcome parseCommandLine(const QStringList& arguments, const QString& workingDir);

// Reads a hand-over from a later process: only addresses, files to open and files to
// import are taken from it, never the options that change how this process runs.
CommandLine parseHandOver(const QStringList& arguments);
