// The cache file: the last save asked for wins, a clear wins over saves still running,
// and a write that fails is logged.

#include "library/LibraryCache.h"

#include "core/ErrorReporter.h"
#include "support/AsyncTest.h"

#include <QFile>
#include <QTemporaryDir>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

std::vector<Track> tracksNamed(const QString& prefix, int count) {
    std::vector<Track> tracks;
    for (int i = 0; i < count; ++i) {
        boost::json::object o;
        o["id"] = (prefix + QString::number(i)).toStdString();
        o["title"] = "Title";
        tracks.push_back(Track::fromJson(o));
    }
    return tracks;
}

} // namespace

TEST(LibraryCache, TheLastSaveWinsWhateverOrderTheWritesFinishIn) {
    QTemporaryDir dir;
    const LibraryCache cache(dir.filePath(QStringLiteral("cache.json")));
    // The older list is long enough to be encoded on a worker; the newer one is short and
    // ready at once.
    QCoro::Task<> older = cache.save(tracksNamed(QStringLiteral("old"), 5000));
    QCoro::Task<> newer = cache.save(tracksNamed(QStringLiteral("new"), 3));
    runTask(std::move(newer));
    runTask(std::move(older));
    const std::vector<Track> loaded = runTask(cache.load());
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].id(), QStringLiteral("new0"));

    // An empty list is a list like any other.
    runTask(cache.save({}));
    EXPECT_TRUE(runTask(cache.load()).empty());
    EXPECT_TRUE(QFile::exists(cache.filePath()));
}

TEST(LibraryCache, AClearWinsOverASaveStillEncoding) {
    QTemporaryDir dir;
    const LibraryCache cache(dir.filePath(QStringLiteral("cache.json")));
    QCoro::Task<> saving = cache.save(tracksNamed(QStringLiteral("t"), 5000));
    cache.clear();
    runTask(std::move(saving));
    EXPECT_FALSE(QFile::exists(cache.filePath()));
    // A save after the clear writes again.
    runTask(cache.save(tracksNamed(QStringLiteral("after"), 2)));
    EXPECT_EQ(runTask(cache.load()).size(), 2u);
}

TEST(LibraryCache, AFailedWriteIsLogged) {
    QTemporaryDir dir;
    // A plain file where the cache's folder should be: nothing can be written below it.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const LibraryCache cache(dir.filePath(QStringLiteral("blocked/cache.json")));
    const qint64 logged = QFile(ErrorReporter::logFilePath()).size();
    runTask(cache.save(tracksNamed(QStringLiteral("t"), 2)));
    QFile log(ErrorReporter::logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll().mid(logged); // what this save added
    EXPECT_TRUE(text.contains("blocked/cache.json")) << text.right(400).toStdString();
    EXPECT_TRUE(text.contains("libraryCache"));
}
