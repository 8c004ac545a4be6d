// Offline copies and uploads where they meet other changes: a track deleted during its
// download, a bulk download cancelled or cut by a sign-out, uploads that must leave no
// copies behind, records that name files outside the program's folders, and a cloud
// removal the server refuses. Against our own account server and a slow loopback web
// server for the file bodies.

#include "CloudStateFixture.h"

#include "support/FakeHttpServer.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files);
}

// A body of a megabyte that takes about a second to arrive.
FakeHttpServer::Response slowBody(const FakeHttpServer::Request&) {
    FakeHttpServer::Response r{200, QByteArray(1024 * 1024, 'b'), {}};
    r.pieceBytes = 16 * 1024;
    r.pieceIntervalMs = 15;
    return r;
}

// Starts a task and notes when it has ended, however it ended.
struct Running {
    bool finished = false;
    QCoro::Task<> task;

    explicit Running(QCoro::Task<> inner) : task(watch(std::move(inner))) {}

    QCoro::Task<> watch(QCoro::Task<> inner) {
        try {
            co_await std::move(inner);
        } catch (...) {
        }
        finished = true;
    }
};

} // namespace

TEST(TransferSafety, ADownloadThatEndsAfterItsTrackWasDeletedDoesNotBringItBack) {
    FakeHttpServer web(slowBody);
    SignedInState w(QStringLiteral("dina@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    AppState& s = w.s();
    const Track track = hostedAt(QStringLiteral("d1"), web.url(QStringLiteral("/d1.mp3")).toString());
    runTask(s.api().upsertTracks({track})); // the account knows it, as after a sync
    inside(s).replaceTracks({track}, false);

    Running download(s.downloadOffline(track));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.downloadProgress().value(track.id()) > 0.05; }, 15000));
    runTask(s.deleteTrack(track.id()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return download.finished; }, 15000));

    EXPECT_EQ(findTrack(s, track.id()), nullptr) << "the finished download brought the deleted track back";
    EXPECT_TRUE(filesIn(s.localImport().offlineDirectory()).isEmpty());
    // Nor on the server, where every other device would get it back too.
    ApiClient other([base = w.server.baseUrl()] { return base; });
    runTask(other.login(QStringLiteral("dina@example.com"), w.password, QStringLiteral("phone")));
    const LibraryDelta delta = runTask(other.delta(std::nullopt));
    EXPECT_FALSE(std::any_of(delta.tracks.begin(), delta.tracks.end(),
                             [&](const Track& t) { return t.id() == track.id(); }));
}

TEST(TransferSafety, CancelEndsAWholeBulkDownloadAndASignOutEndsItToo) {
    FakeHttpServer web(slowBody);
    SignedInState w(QStringLiteral("bo@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    AppState& s = w.s();
    std::vector<Track> tracks;
    QSet<QString> ids;
    for (const char* id : {"b1", "b2", "b3"}) {
        tracks.push_back(
            hostedAt(QString::fromLatin1(id), web.url(QStringLiteral("/%1.mp3").arg(id)).toString()));
        ids.insert(tracks.back().id());
    }
    inside(s).replaceTracks(tracks, false);

    // Cancel on the file under way stops the files after it as well.
    {
        Running bulk(s.downloadOfflineBulk(ids));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return s.downloadProgress().value(QStringLiteral("b1")) > 0.05; }, 15000));
        s.cancelDownload(QStringLiteral("b1"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bulk.finished; }, 15000));
    }
    EXPECT_EQ(web.requests().size(), 1) << "the bulk download went on after Cancel";
    EXPECT_TRUE(filesIn(s.localImport().offlineDirectory()).isEmpty());
    EXPECT_TRUE(s.downloadProgress().isEmpty());

    // A sign-out in the middle: nothing more is fetched and nothing of it stays.
    {
        Running bulk(s.downloadOfflineBulk(ids));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return s.downloadProgress().value(QStringLiteral("b1")) > 0.05; }, 15000));
        runTask(s.logout());
        ASSERT_TRUE(QTest::qWaitFor([&] { return bulk.finished; }, 15000));
    }
    EXPECT_EQ(web.requests().size(), 2) << "the bulk download went on after the sign-out";
    EXPECT_FALSE(s.session());
    EXPECT_TRUE(s.tracks()->empty());
    EXPECT_TRUE(filesIn(s.localImport().offlineDirectory()).isEmpty());
    w.f.rebuild(w.server.baseUrl());
    runTask(w.s().bootstrap());
    EXPECT_TRUE(w.s().tracks()->empty()) << "the signed-out cache holds the old account's tracks";
}

TEST(TransferSafety, ARecordNeverMakesTheProgramDeleteAFileOutsideItsOfflineFolder) {
    SignedInState w(QStringLiteral("rex@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    AppState& s = w.s();
    // A synced record whose "offline copy" names one of the user's own files.
    const QString users = w.f.file(QStringLiteral("Own Music/keep.mp3"), "the user's file");
    const QString offline = QDir(s.localImport().offlineDirectory()).filePath(QStringLiteral("c1.mp3"));
    {
        QFile copy(offline);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("a real offline copy");
    }
    const Track foreign = hostedAt(QStringLiteral("f1"), QStringLiteral("https://host.example/f1.mp3"))
                              .copyWith({.localPath = users});
    const Track own = hostedAt(QStringLiteral("c1"), QStringLiteral("https://host.example/c1.mp3"))
                          .copyWith({.localPath = offline});
    runTask(s.api().upsertTracks({foreign, own}));
    inside(s).replaceTracks({foreign, own}, false);

    runTask(s.deleteTracks({foreign.id(), own.id()}, /*deleteOffline=*/true));
    EXPECT_TRUE(QFile::exists(users)) << "a record made the program delete a file outside its folders";
    EXPECT_FALSE(QFile::exists(offline)) << "the real offline copy goes with its track";
    EXPECT_EQ(s.tracks()->size(), 0u);
}

TEST(TransferSafety, RemovingACloudTheServerCannotPurgeKeepsItsTracksAndOfflineCopies) {
    SignedInState w(QStringLiteral("pia@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    AppState& s = w.s();
    const QString offline = QDir(s.localImport().offlineDirectory()).filePath(QStringLiteral("g1.mp3"));
    {
        QFile copy(offline);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("offline copy");
    }
    TrackFields f;
    f.id = QStringLiteral("g1");
    f.title = QStringLiteral("Drive song");
    f.sourceType = QStringLiteral("gdrive");
    f.remoteId = QStringLiteral("drive-g1");
    f.localPath = offline;
    inside(s).replaceTracks({Track(std::move(f))}, false);

    w.server.stop();
    EXPECT_THROW(runTask(s.removeCloudFromLibrary(/*deleteOffline=*/true, /*disconnect=*/false,
                                                  QStringLiteral("gdrive"))),
                 std::exception);
    EXPECT_TRUE(QFile::exists(offline)) << "the copies went although the server kept the tracks";
    ASSERT_NE(findTrack(s, QStringLiteral("g1")), nullptr);
    EXPECT_EQ(findTrack(s, QStringLiteral("g1"))->localPath(), offline);
}

TEST(TransferSafety, UploadedFilesLeaveNoCopyInTheLibraryFolder) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    ScriptedDialogs dialogs;
    PlaybackFixture f(server.baseUrl());
    f.state.dialogs = &dialogs;
    f.rebuild(server.baseUrl());
    ApiClient client([base = server.baseUrl()] { return base; });
    runTask(client.registerAccount(QStringLiteral("ula@example.com"), QStringLiteral("correct horse"),
                                   QStringLiteral("Ula"), QStringLiteral("laptop")));
    runTask(f.s().login(QStringLiteral("ula@example.com"), QStringLiteral("correct horse")));
    const QString library = f.s().localImport().libraryDirectory();
    const QStringList before = filesIn(library);

    dialogs.answer = {f.file(QStringLiteral("One.wav"), makeWav(8000, 1, 8000)),
                      f.file(QStringLiteral("Two.wav"), makeWav(8000, 1, 8000, 660.0))};
    runTask(f.s().uploadLocalToRivovad());
    EXPECT_EQ(tracksOf(f.s(), QStringLiteral("rivovad")).size(), 2u);
    EXPECT_EQ(filesIn(library), before) << "the picked files' copies stayed in the library folder";

    // The next start finds no extra tracks of this device.
    const size_t local = tracksOf(f.s(), QStringLiteral("local_import")).size();
    f.rebuild(server.baseUrl());
    runTask(f.s().bootstrap());
    EXPECT_EQ(tracksOf(f.s(), QStringLiteral("local_import")).size(), local);
    EXPECT_EQ(tracksOf(f.s(), QStringLiteral("rivovad")).size(), 2u);
}
