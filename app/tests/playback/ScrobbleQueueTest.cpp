// The file of plays waiting for Last.fm: written whole through a temporary file, read
// defensively, and never thrown away when it cannot be read.

#include "playback/ScrobbleQueue.h"

#include "core/ErrorReporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing log or set-aside file
// compares as no content instead of failing the read.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE inside a void helper returns only from this helper on failure; the calling test
// keeps running.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Round-trips three plays through the file: quotes and a non-ASCII artist, a missing album and an
// empty album must all compare equal. Each ScrobbleQueue reads the file anew.
TEST(ScrobbleQueue, KeepsOrderAndFieldsAcrossLoads) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("q/lastfm_scrobbles.json"));
    // The folder q does not exist yet; the final listing shows the appends created it.
    ScrobbleQueue q(path);
    q.load();
    EXPECT_TRUE(q.empty());
    const std::vector<PendingScrobble> plays = {
        {QStringLiteral("Motörhead"), QStringLiteral("Ace \"of\" Spades"), QStringLiteral("Ace"),
         1'600'000'000},
        {QStringLiteral("Unknown"), QStringLiteral("Untitled"), std::nullopt, 1'600'000'300},
        {QStringLiteral("B"), QStringLiteral("Third"), QString(), 1'600'000'600},
    };
    for (const auto& p : plays) {
        q.append(p);
    }
    ScrobbleQueue reread(path);
    reread.load();
    EXPECT_EQ(reread.entries(), plays);
    // Dropping the two oldest through the second instance rewrites the file, and the third
    // instance reads back only the third play.
    reread.dropOldest(2);
    ScrobbleQueue last(path);
    last.load();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last.entries()[0].track, QStringLiteral("Third"));
    // With one entry left, oldest(50) returns just that one, so 50 is an upper bound.
    EXPECT_EQ(last.oldest(50).size(), 1u);
    // Only the file itself is left: the temporary one became it.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("q"))).entryList(QDir::Files),
              QStringList{QStringLiteral("lastfm_scrobbles.json")});
}

// A version 1 file without accounts still loads. adoptUnowned gives the ownerless entry an
// account, and account matching ignores case: "Rj" counts both the adopted "rj" entry and the one
// appended as "RJ".
TEST(ScrobbleQueue, EachPlayKeepsItsAccountAndOlderFilesStayReadable) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lastfm_scrobbles.json"));
    // A file of the version before plays named their account.
    writeAll(
        path,
        R"({"version":1,"scrobbles":[{"artist":"A","track":"Before","album":null,"timestamp":1600000000}]})");
    ScrobbleQueue q(path);
    q.load();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_FALSE(q.entries()[0].account);
    // A file that reads cleanly is not set aside.
    EXPECT_FALSE(q.setAside());
    q.adoptUnowned(QStringLiteral("rj"));
    q.append(
        {QStringLiteral("B"), QStringLiteral("Kim's"), std::nullopt, 1'600'000'100, QStringLiteral("kim")});
    q.append(
        {QStringLiteral("C"), QStringLiteral("RJ's"), std::nullopt, 1'600'000'200, QStringLiteral("RJ")});

    ScrobbleQueue reread(path);
    reread.load();
    ASSERT_EQ(reread.size(), 3u);
    EXPECT_EQ(reread.entries()[0].account, QStringLiteral("rj"));
    EXPECT_EQ(reread.entries()[1].account, QStringLiteral("kim"));
    EXPECT_EQ(reread.countFor(QStringLiteral("Rj")), 2u);
    // A null account counts nothing once every entry has an account.
    EXPECT_EQ(reread.countFor(std::nullopt), 0u);
    const std::vector<PendingScrobble> rj = reread.oldest(50, QStringLiteral("rj"));
    ASSERT_EQ(rj.size(), 2u);
    EXPECT_EQ(rj[1].track, QStringLiteral("RJ's"));
    // Drops only the oldest entry of that account, the adopted one, which leaves Kim's play first
    // and RJ's second.
    reread.dropOldest(1, QStringLiteral("rj"));
    ScrobbleQueue last(path);
    last.load();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last.entries()[0].track, QStringLiteral("Kim's"));
    EXPECT_EQ(last.entries()[1].track, QStringLiteral("RJ's"));
}

// Each case writes a broken file and expects four things: the readable entries survive, the
// original bytes are copied to the set-aside path, a log line names both paths, and a reload
// afterwards is clean.
TEST(ScrobbleQueue, AnUnreadableFileIsKeptAsideWithALogLineAndWhatCouldBeReadStays) {
    const QByteArray good = R"({"artist":"A","track":"Good","album":null,"timestamp":1600000000})";
    struct Case {
        const char* name;
        QByteArray text;
        size_t kept;
    };
    // kept counts the entries that still parse. A bad entry is skipped and the good one beside it
    // stays, but the album-as-number case has no good entry, so nothing is kept.
    const Case cases[] = {
        {"not JSON", QByteArrayLiteral("{\"version\":1,\"scrobbles\":[{\"artist\""), 0},
        {"empty file", QByteArray(), 0},
        {"a list at the top", QByteArrayLiteral("[1,2,3]"), 0},
        {"scrobbles not a list", QByteArrayLiteral(R"({"version":1,"scrobbles":{}})"), 0},
        {"unknown version", QByteArrayLiteral(R"({"version":7,"scrobbles":[]})"), 0},
        {"an entry without timestamp",
         QByteArrayLiteral(R"({"version":1,"scrobbles":[)") + good + R"(,{"artist":"A","track":"Bad"}]})", 1},
        {"a timestamp as text",
         QByteArrayLiteral(R"({"version":1,"scrobbles":[{"artist":"A","track":"T","timestamp":"1"},)") +
             good + "]}",
         1},
        {"an entry that is a number", QByteArrayLiteral(R"({"version":1,"scrobbles":[5,)") + good + "]}", 1},
        {"an account that is a number",
         QByteArrayLiteral(
             R"({"version":1,"scrobbles":[{"artist":"A","track":"T","timestamp":5,"account":7},)") +
             good + "]}",
         1},
        {"an empty account",
         QByteArrayLiteral(
             R"({"version":1,"scrobbles":[{"artist":"A","track":"T","timestamp":5,"account":""},)") +
             good + "]}",
         1},
        {"an album that is a number",
         QByteArrayLiteral(
             R"({"version":1,"scrobbles":[{"artist":"A","track":"T","album":3,"timestamp":5}]})"),
         0},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lastfm_scrobbles.json"));
        writeAll(path, c.text);
        ScrobbleQueue q(path);
        q.load(); // must not throw or crash
        ASSERT_EQ(q.size(), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(q.entries()[0].track, QStringLiteral("Good")) << c.name;
        }
        ASSERT_TRUE(q.setAside()) << c.name;
        EXPECT_EQ(readAll(*q.setAside()), c.text) << c.name << ": the original bytes are kept";
        // When nothing could be read, the file itself is gone, so the next load starts empty
        // instead of meeting the broken bytes again.
        EXPECT_EQ(QFile::exists(path), c.kept > 0) << c.name << ": what could be read is written back";
        const QByteArray log = readAll(ErrorReporter::logFilePath());
        EXPECT_TRUE(log.contains(("The Last.fm queue " + path).toUtf8())) << c.name;
        EXPECT_TRUE(log.contains(q.setAside()->toUtf8())) << c.name;
        // The next start reads the repaired file without complaint.
        ScrobbleQueue again(path);
        again.load();
        EXPECT_EQ(again.size(), c.kept) << c.name;
        EXPECT_FALSE(again.setAside()) << c.name;
    }
}

// A directory at the file's path makes the write fail. append throws, but the play stays in
// memory, so size is 1.
TEST(ScrobbleQueue, AFileThatCannotBeWrittenFailsLoudlyAndKeepsTheEntryInMemory) {
    QTemporaryDir dir;
    // A folder where the file should be: nothing can replace it.
    const QString path = dir.filePath(QStringLiteral("lastfm_scrobbles.json"));
    ASSERT_TRUE(QDir().mkpath(path));
    ScrobbleQueue q(path);
    EXPECT_THROW(q.append({QStringLiteral("A"), QStringLiteral("T"), std::nullopt, 1}), std::runtime_error);
    EXPECT_EQ(q.size(), 1u);
}
