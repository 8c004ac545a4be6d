// The cache file: the last save asked for wins, a clear wins over saves still running,
// and a write that fails is logged.

#include "library/LibraryCache.h"

#include "core/ErrorReporter.h"
#include "support/AsyncTest.h"

#include <QFile>
#include <QFileInfo>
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

namespace {

// Tracks enough to fill several megabytes, so the file is read in pieces and in two halves.
std::vector<Track> largeLibrary(int count) {
    std::vector<Track> tracks;
    for (int i = 0; i < count; ++i) {
        TrackFields f;
        f.id = QStringLiteral("id-%1").arg(i);
        f.title = QStringLiteral("Title %1, long enough to make a file of several megabytes").arg(i);
        f.artist = QStringLiteral("Artist %1").arg(i % 40);
        f.album = QStringLiteral("Album %1").arg(i % 300);
        f.mimeType = QStringLiteral("audio/flac");
        f.pathOrUri = QStringLiteral("/music/%1/%2.flac").arg(i % 40).arg(i);
        f.updatedAt = Timestamp(std::chrono::seconds(1'700'000'000 + i));
        tracks.push_back(Track(std::move(f)));
    }
    return tracks;
}

testing::AssertionResult sameTracks(const std::vector<Track>& got, const std::vector<Track>& want) {
    if (got.size() != want.size()) {
        return testing::AssertionFailure() << got.size() << " tracks, expected " << want.size();
    }
    for (size_t i = 0; i < got.size(); ++i) {
        if (!(got[i] == want[i])) {
            return testing::AssertionFailure()
                   << "track " << i << ": " << boost::json::serialize(got[i].toJson()) << " instead of "
                   << boost::json::serialize(want[i].toJson());
        }
    }
    return testing::AssertionSuccess();
}

void writeText(const QString& path, const std::string& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())), static_cast<qint64>(text.size()));
}

} // namespace

// A large file comes back whole, with one string for a value many tracks repeat; a file
// the fast path cannot take (a field holding an object) still comes back whole; a damaged
// or foreign file is an empty library.
TEST(LibraryCache, LargeFilesLoadWholeAndDamagedOnesGiveAnEmptyLibrary) {
    QTemporaryDir dir;
    const LibraryCache cache(dir.filePath(QStringLiteral("cache.json")));
    const std::vector<Track> tracks = largeLibrary(20'000);
    runTask(cache.save(tracks));
    ASSERT_GT(QFileInfo(cache.filePath()).size(), 2 << 20);
    const std::vector<Track> loaded = runTask(cache.load());
    ASSERT_TRUE(sameTracks(loaded, tracks));
    EXPECT_EQ(loaded[0].artist()->constData(), loaded[40].artist()->constData());
    EXPECT_EQ(loaded[1].mimeType()->constData(), loaded[2].mimeType()->constData());

    const std::string good = encodeTrackList(tracks);
    std::string nested = good;
    const size_t late = nested.find("{\"id\":\"id-15000\"");
    ASSERT_NE(late, std::string::npos);
    nested.insert(late + 1, R"("extra":{"kept":false},)");
    writeText(cache.filePath(), nested);
    EXPECT_TRUE(sameTracks(runTask(cache.load()), tracks));

    struct Case {
        const char* name;
        std::string text;
    };
    std::string wrongType = good;
    wrongType.replace(wrongType.find("\"title\":\"Title 15000"), 9, "\"title\":7,\"x\":\"");
    const Case damaged[] = {
        {"cut in the second half", good.substr(0, good.size() * 3 / 4)},
        {"cut in the first half", good.substr(0, good.size() / 4)},
        {"a title that is a number", wrongType},
        {"garbage after the list", good + "]"},
        {"an object, not a list", "{\"tracks\":" + good + "}"},
        {"empty", ""},
        {"not JSON", std::string(3 << 20, 'x')},
    };
    for (const Case& c : damaged) {
        writeText(cache.filePath(), c.text);
        EXPECT_TRUE(runTask(cache.load()).empty()) << c.name;
    }
}

TEST(LibraryCache, KeepsLoudnessBetweenRuns) {
    QTemporaryDir dir;
    const LibraryCache cache(dir.filePath(QStringLiteral("cache.json")));
    std::vector<Track> tracks = tracksNamed(QStringLiteral("t"), 3);
    const Loudness measured{-9.12, 1.05, -8.5, 1.05, Loudness::Source::Measured};
    const Loudness tagged{4.0, 0.25, std::nullopt, std::nullopt, Loudness::Source::Tag};
    tracks[0] = tracks[0].copyWith({.loudness = measured});
    tracks[2] = tracks[2].copyWith({.loudness = tagged});
    runTask(cache.save(tracks));
    const std::vector<Track> loaded = runTask(cache.load());
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].loudness(), measured);
    EXPECT_FALSE(loaded[1].loudness());
    EXPECT_EQ(loaded[2].loudness(), tagged);
}
