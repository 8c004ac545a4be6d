// Paths that records name: the prefix that tells a linked folder's files, and the
// rule that a record can only ever make the program touch a file in its own folders.

#include "core/FilePaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void write(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

TEST(FilePaths, AFolderPrefixEndsInExactlyOneSeparator) {
    const struct {
        const char* folder;
        const char* prefix;
    } cases[] = {
        {"/", "/"},
        {"/music", "/music/"},
        {"/music/", "/music/"},
        {"/music//live/../", "/music/"},
        {"/home/ann/Music", "/home/ann/Music/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilePaths::folderPrefix(QString::fromLatin1(c.folder)), QString::fromLatin1(c.prefix))
            << c.folder;
    }
    // The root's prefix is the start of every absolute path on the device.
    EXPECT_TRUE(QStringLiteral("/music/a.mp3").startsWith(FilePaths::folderPrefix(QStringLiteral("/"))));
}

TEST(FilePaths, OnlyARegularFileInsideTheFolderIsHandedOut) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("offline"));
    write(folder + QStringLiteral("/a.mp3"));
    write(dir.filePath(QStringLiteral("user/song.mp3")));
    write(dir.filePath(QStringLiteral("offline-twin/b.mp3"))); // shares the folder's name as a prefix
    QDir().mkpath(folder + QStringLiteral("/sub"));
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("user/song.mp3")), folder + QStringLiteral("/link.mp3")));

    const struct {
        QString path;
        bool inside;
    } cases[] = {
        {folder + QStringLiteral("/a.mp3"), true},
        {QStringLiteral("file://") + folder + QStringLiteral("/a.mp3"), true},
        {folder + QStringLiteral("/sub/../a.mp3"), true},
        {folder + QStringLiteral("/../user/song.mp3"), false},
        {dir.filePath(QStringLiteral("user/song.mp3")), false},
        {dir.filePath(QStringLiteral("offline-twin/b.mp3")), false},
        {folder + QStringLiteral("/link.mp3"), false}, // a link that leads out of the folder
        {folder + QStringLiteral("/sub"), false},      // a folder, not a file
        {folder, false},
        {folder + QStringLiteral("/none.mp3"), false},
        {QStringLiteral("https://example.com/a.mp3"), false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilePaths::fileInsideFolder(c.path, folder).has_value(), c.inside) << c.path.toStdString();
    }
    EXPECT_FALSE(FilePaths::fileInsideFolder(std::nullopt, folder));
    EXPECT_FALSE(FilePaths::fileInsideFolder(folder + QStringLiteral("/a.mp3"),
                                             dir.filePath(QStringLiteral("nowhere"))));
}
