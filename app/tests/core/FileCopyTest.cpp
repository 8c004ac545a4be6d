// Copying a file the cheapest way the file system allows, with the same bytes at the
// end whichever way was taken, and nothing left behind when it fails.

#include "core/FileCopy.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (char& c : bytes) {
        c = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(FileCopy, TheCopyHoldsTheSameBytes) {
    QTemporaryDir dir;
    // A second file system where there is one (tmpfs), so the copy across file systems
    // is taken too.
    QTemporaryDir elsewhere(QDir("/dev/shm").exists()
                                ? QStringLiteral("/dev/shm/filecopy-XXXXXX")
                                : QDir::temp().filePath(QStringLiteral("filecopy-XXXXXX")));
    ASSERT_TRUE(elsewhere.isValid());
    struct Case {
        const char* name;
        QString source;
        QByteArray bytes;
    };
    const std::vector<Case> cases{
        {"empty", dir.filePath(QStringLiteral("empty.bin")), QByteArray()},
        {"one byte", dir.filePath(QStringLiteral("one.bin")), QByteArray("x")},
        {"several megabytes", dir.filePath(QStringLiteral("big.bin")), randomBytes(3 * 1024 * 1024 + 17)},
        {"from another file system", elsewhere.filePath(QStringLiteral("far.bin")),
         randomBytes(1024 * 1024 + 5)},
    };
    for (const Case& c : cases) {
        write(c.source, c.bytes);
        const QString target = dir.filePath(QStringLiteral("copy-") + QString::fromLatin1(c.name));
        // A longer file already there is replaced, not overwritten in part.
        write(target, randomBytes(5 * 1024 * 1024));
        EXPECT_EQ(copyFileFast(c.source, target), QString()) << c.name;
        EXPECT_EQ(contents(target), c.bytes) << c.name;
        EXPECT_EQ(contents(c.source), c.bytes) << c.name;
    }
}

TEST(FileCopy, AFailedCopySaysWhyAndLeavesNothing) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("song.wav"));
    write(source, randomBytes(4096));
    struct Case {
        const char* name;
        QString from;
        QString to;
    };
    const std::vector<Case> cases{
        {"no such source", dir.filePath(QStringLiteral("gone.wav")), dir.filePath(QStringLiteral("a.wav"))},
        {"a folder as source", dir.path(), dir.filePath(QStringLiteral("b.wav"))},
        {"no such target folder", source, dir.filePath(QStringLiteral("missing/c.wav"))},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(copyFileFast(c.from, c.to).isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(c.to)) << c.name;
    }
}

} // namespace
