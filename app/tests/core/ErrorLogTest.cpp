/*
 * Tests for ErrorLog, which keeps error entries in one file under a base folder's logs subfolder.
 * formatEntry builds one entry's bytes, and append writes such entries after whatever the file
 * already holds. path creates the missing folders on its first call and keeps the result. A base
 * that cannot become a folder makes both path and append throw std::runtime_error.
 */
#include "core/ErrorLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A failed open is recorded as a test failure while the function still returns, so the caller's
// own comparison fails as well.
QString readAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

// One fixed time for every entry lets the expected text be spelled out, and its 89 milliseconds
// print zero-padded as ".089".
const QDateTime kTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));

} // namespace

TEST(ErrorLog, EntryHasTheFixedLayout) {
    const QByteArray entry =
        ErrorLog::formatEntry(kTime, QStringLiteral("AppState"), QStringLiteral("Disk full"),
                              QStringLiteral("#0 main\n#1 start\n"));
    // The layout is a "--- time | source ---" header line, then the message line, then the stack
    // text as given, then two newlines, so each entry ends in a blank line.
    EXPECT_EQ(entry,
              QByteArray("--- 2026-03-04T05:06:07.089 | AppState ---\nDisk full\n#0 main\n#1 start\n\n\n"));
}

TEST(ErrorLog, CreatesMissingParentsOnFirstUseAndKeepsThePath) {
    QTemporaryDir tmp;
    const QString base = tmp.filePath(QStringLiteral("a/b/c"));
    ErrorLog log(base);
    const QString path = log.path();
    // None of a/b/c existed before, yet logs exists right after path(), so the first call makes
    // every missing parent.
    EXPECT_EQ(path, QDir(base).filePath(QStringLiteral("logs/zuduzu-ruzeva.log")));
    EXPECT_TRUE(QDir(base + QStringLiteral("/logs")).exists());
    // Computed once: removing the folder does not change the answer.
    QDir(base).removeRecursively();
    EXPECT_EQ(log.path(), path);
}

TEST(ErrorLog, TwoCapturesGiveTwoEntriesSeparatedByABlankLine) {
    QTemporaryDir tmp;
    ErrorLog log(tmp.path());
    log.append(kTime, QStringLiteral("bootstrap"), QStringLiteral("first"), QStringLiteral("#0 a\n"));
    log.append(kTime, QStringLiteral("AppState"), QStringLiteral("second"), QStringLiteral("#0 b\n"));
    const QString text = readAll(log.path());
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("--- 2026-03-04T05:06:07.089 | bootstrap ---\nfirst\n#0 a\n")));
    // Counting lines that begin with "--- " in multiline mode gives one per entry.
    EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("^--- "), QRegularExpression::MultilineOption)),
              2);
    // The second entry follows a blank line.
    EXPECT_TRUE(text.contains(
        QStringLiteral("#0 a\n\n\n--- 2026-03-04T05:06:07.089 | AppState ---\nsecond\n#0 b\n\n\n")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n")));
}

TEST(ErrorLog, AppendsToAnExistingFile) {
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath(QStringLiteral("logs")));
    QFile old(tmp.filePath(QStringLiteral("logs/zuduzu-ruzeva.log")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier entry\n\n");
    old.close();
    ErrorLog log(tmp.path());
    // An empty stack text is accepted.
    log.append(kTime, QStringLiteral("x"), QStringLiteral("y"), QString());
    EXPECT_TRUE(readAll(log.path()).startsWith(QStringLiteral("earlier entry\n\n--- ")));
}

TEST(ErrorLog, FailsWhenTheFolderCannotBeMade) {
    QTemporaryDir tmp;
    // A file where the folder should be.
    QFile blocker(tmp.filePath(QStringLiteral("base")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ErrorLog log(blocker.fileName());
    // A regular file sits where the base folder should be, so the logs folder cannot be made
    // beneath it.
    EXPECT_THROW(log.path(), std::runtime_error);
    EXPECT_THROW(log.append(kTime, QStringLiteral("x"), QStringLiteral("y"), QString()), std::runtime_error);
}
