// Tags read from cloud files after indexing, as the state runs it: against our own
// account server and the Drive stand-in serving real files that ffmpeg makes, with the
// results shared with a second device, a stop and a resume, and a sign-out mid-way.

#include "CloudStateFixture.h"

#include "core/FilePaths.h"
#include "models/SourceTypes.h"
#include "state/CloudEnrichment.h"
#include "support/MediaFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kFolder = QStringLiteral("tagged");

// `count` MP3 files with tags (the first with a cover), as ffmpeg writes them.
std::vector<QByteArray> taggedMp3s(int count) {
    // The folder and its files are removed on return; their bytes are already held in `out`.
    QTemporaryDir dir;
    const QString cover =
        makePicture(dir.filePath(QStringLiteral("cover.jpg")), QStringLiteral("testsrc=size=200x200"));
    std::vector<QByteArray> out;
    for (int i = 0; i < count; ++i) {
        // File i plays a tone of 300 + 50·i Hz for 2 + i seconds, so the tests expect a duration
        // of (2 + i)·1000 ms. Artist and album alternate between 0 and 1, and only file 0 carries
        // the cover.
        const QString path = makeAudio(
            dir.filePath(QStringLiteral("%1.mp3").arg(i)),
            QStringLiteral("sine=frequency=%1:duration=%2").arg(300 + i * 50).arg(2 + i), {},
            (i == 0 ? withCover(cover) : QStringList()) +
                QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")} +
                withTags({QStringLiteral("title=Tune %1").arg(i),
                          QStringLiteral("artist=Artist %1").arg(i % 2),
                          QStringLiteral("album=Album %1").arg(i % 2), QStringLiteral("genre=Folk")}));
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        out.push_back(file.readAll());
    }
    return out;
}

struct Enriching {
    SignedInState signedIn{QStringLiteral("tags@example.com")};
    CloudStandIns clouds;
    std::vector<QByteArray> files;

    explicit Enriching(int count) : files(taggedMp3s(count)) {
        clouds.google.addFolder(kFolder, QStringLiteral("root"), QStringLiteral("Tagged"));
        for (int i = 0; i < count; ++i) {
            clouds.google.addFile(QStringLiteral("file%1").arg(i), kFolder,
                                  QStringLiteral("%1 file.mp3").arg(i), QStringLiteral("audio/mpeg"),
                                  files[i].size(), false, files[i]);
        }
        clouds.connect(s());
    }

    AppState& s() { return signedIn.s(); }

    // A track counts as read once it has a non-zero duration.
    int readCount() {
        int n = 0;
        for (const Track& t : tracksOf(s(), SourceType::gdrive)) {
            n += t.durationMs() ? 1 : 0;
        }
        return n;
    }

    bool idle() { return !s().cloudEnrichment().running(); }
};

} // namespace

TEST(CloudEnrichment, IndexedFilesGetTheirTagsCoverAndDurationAndASecondDeviceGetsThemFromTheServer) {
    Enriching e(6);
    ASSERT_TRUE(e.signedIn.server.isRunning());
    // These keep the highest `done` and the last `total` seen over every change signal, so the
    // test can check progress reached 6 of 6.
    int mostShown = 0;
    int totalShown = 0;
    QObject::connect(&e.s().cloudEnrichment(), &CloudEnrichment::changed, [&] {
        if (const auto& p = e.s().cloudEnrichment().progress()) {
            mostShown = std::max(mostShown, p->done);
            totalShown = p->total;
        }
    });

    runTask(e.s().linkCloudFolder(SourceType::gdrive, kFolder, QStringLiteral("Tagged")));
    EXPECT_EQ(e.s().statusMessage(), QStringLiteral("Indexed 6 from Tagged"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.readCount() == 6 && e.idle(); }, 30000)) << e.readCount();

    EXPECT_EQ(totalShown, 6);
    EXPECT_EQ(mostShown, 6);
    for (const Track& t : tracksOf(e.s(), SourceType::gdrive)) {
        // mid(4) drops the "file" prefix of the id, giving the file's number i.
        const int i = t.remoteId().mid(4).toInt();
        EXPECT_EQ(t.title(), QStringLiteral("Tune %1").arg(i));
        EXPECT_EQ(t.artist(), QStringLiteral("Artist %1").arg(i % 2));
        EXPECT_EQ(t.album(), QStringLiteral("Album %1").arg(i % 2));
        EXPECT_EQ(t.genre(), QStringLiteral("Folk"));
        EXPECT_EQ(t.durationMs(), (2 + i) * 1000);
        if (i == 0) {
            ASSERT_TRUE(t.artworkUrl());
            EXPECT_TRUE(FilePaths::localFileExists(t.artworkUrl()));
            EXPECT_TRUE(t.artworkUrl()->startsWith(
                QUrl::fromLocalFile(e.s().cloudEnrichment().coverDirectory()).toString()));
        } else {
            EXPECT_FALSE(t.artworkUrl());
        }
    }

    // Another device of the account: the server kept every field, nothing is read again.
    const int mediaBefore = e.clouds.google.mediaRequests();
    PlaybackFixture other(e.signedIn.server.baseUrl());
    runTask(other.s().login(QStringLiteral("tags@example.com"), e.signedIn.password));
    const std::vector<Track> there = tracksOf(other.s(), SourceType::gdrive);
    ASSERT_EQ(there.size(), 6u);
    for (const Track& t : there) {
        const int i = t.remoteId().mid(4).toInt();
        EXPECT_EQ(t.artist(), QStringLiteral("Artist %1").arg(i % 2));
        EXPECT_EQ(t.durationMs(), (2 + i) * 1000);
        EXPECT_FALSE(other.s().cloudEnrichment().needsReading(t));
    }
    EXPECT_EQ(e.clouds.google.mediaRequests(), mediaBefore);
}

TEST(CloudEnrichment, ACancelledRunStopsAtNOfMAndTheNextStartReadsTheRest) {
    Enriching e(8);
    ASSERT_TRUE(e.signedIn.server.isRunning());
    FakeHttpServer& http = e.clouds.google.http();
    // Every media download is held, so reading can be paced by releasing them.
    http.holdWhen([](const FakeHttpServer::Request& r) { return r.target.contains("alt=media"); });

    runTask(e.s().linkCloudFolder(SourceType::gdrive, kFolder, QStringLiteral("Tagged")));
    // The test goes on once four media requests are held at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 4; }, 10000));
    // Two files read, then Cancel.
    http.releaseHeld(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.s().cloudEnrichment().progress()->done == 2; }, 10000));
    e.s().cloudEnrichment().cancel();
    EXPECT_TRUE(e.s().cloudEnrichment().progress()->stopping);
    // Holding stops and the held requests are answered, so reads in flight can finish after the
    // cancel.
    http.holdWhen({});
    http.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.idle(); }, 10000));
    const int afterCancel = e.readCount();
    // The files being read when Cancel came are finished; no new one was begun.
    EXPECT_GE(afterCancel, 2);
    EXPECT_LT(afterCancel, 8);

    // The next refresh (or start) finds the files not read yet.
    runTask(e.s().syncAll());
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.readCount() == 8 && e.idle(); }, 30000)) << e.readCount();
}

TEST(CloudEnrichment, SigningOutMidwayLeavesNothingOfTheAccount) {
    Enriching e(4);
    ASSERT_TRUE(e.signedIn.server.isRunning());
    FakeHttpServer& http = e.clouds.google.http();
    // The first file (the one with a cover) is answered; the others wait.
    int answered = 0;
    // `answered` counts media requests as they arrive. The first, the file with the cover, passes,
    // and every later one is held.
    http.holdWhen(
        [&](const FakeHttpServer::Request& r) { return r.target.contains("alt=media") && ++answered > 1; });

    runTask(e.s().linkCloudFolder(SourceType::gdrive, kFolder, QStringLiteral("Tagged")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() >= 3; }, 10000));
    // The cover folder is taken before logout, so the check after it looks at the same place.
    const QString covers = e.s().cloudEnrichment().coverDirectory();
    // The first file's cover is on disk before the sign-out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDir(covers).entryList(QDir::Files).size() == 1; }, 10000));

    runTask(e.s().logout());
    http.holdWhen({});
    http.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.idle(); }, 10000));

    EXPECT_TRUE(e.s().tracks()->empty());
    EXPECT_TRUE(QDir(covers).entryList(QDir::Files).isEmpty());
    // Signing out must not leave the "cloudTagsUnreadable" preference set.
    EXPECT_FALSE(e.signedIn.f.state.prefs->text(QStringLiteral("cloudTagsUnreadable")));
}
