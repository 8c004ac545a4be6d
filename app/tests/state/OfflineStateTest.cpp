// Offline copies and uploads as the state runs them: against our own account server
// (hosted files, quota, token renewal) and a loopback web server for the answers a
// real server rarely gives (errors, a connection cut midway, a slow body).

#include "CloudStateFixture.h"

#include "support/FakeHttpServer.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Returns the file's whole content, or an empty array when it cannot be opened. So a missing
// offline copy never equals a non-empty expected body.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Only the names of plain files in the offline directory. An empty list means that no copy and no
// partial file was left there.
QStringList offlineFiles(AppState& s) {
    return QDir(s.localImport().offlineDirectory()).entryList(QDir::Files);
}

// A state signed in to our own server that picks files with scripted dialogs.
struct Uploader {
    // Members are built in declaration order: dialogs, then server, then f. So the server exists
    // when f's initializer reads its base URL. They are destroyed in reverse, so the state goes
    // before the dialogs it points to.
    explicit Uploader(const QStringList& serverArgs = {}) : server(serverArgs), f(server.baseUrl()) {
        f.state.dialogs = &dialogs;
        // The rebuild comes after the scripted dialogs are set on the state part of the fixture.
        f.rebuild(server.baseUrl());
        // With no server running, registration is skipped. Each test's isRunning assertion then
        // reports the server's output.
        if (!server.isRunning()) {
            return;
        }
        // The account is registered through a separate client, then the state signs in with the
        // same credentials.
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(email, password, QStringLiteral("Uma"), QStringLiteral("laptop")));
        runTask(s().login(email, password));
    }
    AppState& s() { return f.s(); }

    const QString email = QStringLiteral("uma@example.com");
    const QString password = QStringLiteral("correct horse");
    ScriptedDialogs dialogs;
    LocalAccountServer server;
    PlaybackFixture f;
};

} // namespace

TEST(OfflineState, UploadsBecomeHostedTracksThatDownloadBackWithARenewedToken) {
    Uploader u;
    ASSERT_TRUE(u.server.isRunning()) << u.server.output().toStdString();
    AppState& s = u.s();
    // Two mono 8000 Hz WAVs of 3 s and 2 s, the second at 660 Hz. Their bytes differ, so a
    // download can be matched to the right file.
    const QByteArray first = makeWav(8000, 1, 8000 * 3);
    const QByteArray second = makeWav(8000, 1, 8000 * 2, 660.0);
    u.dialogs.answer = {u.f.file(QStringLiteral("Zulu.wav"), first),
                        u.f.file(QStringLiteral("Alpha.wav"), second)};
    // Index plus fraction gives one figure across the files: the first runs from 0 to 1 and the
    // second from 1 to 2. The sorted check shows it never goes back.
    std::vector<double> fractions;
    QObject::connect(&s, &AppState::progressChanged, &s, [&] {
        if (s.uploadProgress()) {
            fractions.push_back(s.uploadProgress()->index + s.uploadProgress()->fraction);
        }
    });

    runTask(s.uploadLocalToRivovad());
    EXPECT_EQ(s.statusMessage(),
              QStringLiteral("Uploaded 2 file(s) to Daduzuv Evuri (shared across devices)"));
    // Once the upload ends, no progress is shown and no transfer is counted.
    EXPECT_FALSE(s.uploadProgress());
    EXPECT_EQ(s.transfersRunning(), 0);
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    const std::vector<Track> hosted = tracksOf(s, QStringLiteral("rivovad"));
    ASSERT_EQ(hosted.size(), 2u);
    EXPECT_TRUE(
        hosted[0].pathOrUri()->startsWith(u.server.baseUrl() + QStringLiteral("/storage/rivovad/files/")));
    ASSERT_TRUE(s.storageUsage());
    // The server's usage counts at least the bytes of both files.
    EXPECT_GE(s.storageUsage()->usedBytes, first.size() + second.size());

    // The access token went stale: the download is refused once, renews and goes on.
    const QString refresh = s.session()->refreshToken;
    // The access token is swapped for one the server refuses. The real refresh token is kept, so
    // renewal can succeed.
    s.api().setTokens(QStringLiteral("stale-token"), refresh);
    const Track alpha = *std::find_if(hosted.begin(), hosted.end(),
                                      [](const Track& t) { return t.title() == QLatin1String("Alpha"); });
    runTask(s.downloadOffline(alpha));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Downloaded \"Alpha\" for offline"));
    const Track* stored = findTrack(s, alpha.id());
    ASSERT_TRUE(stored && stored->hasOfflineCopy());
    // The copy is named after the track id, here with ".bin".
    EXPECT_EQ(QFileInfo(*stored->localPath()).fileName(), alpha.id() + QStringLiteral(".bin"));
    EXPECT_EQ(readAll(*stored->localPath()), second);
    // The finished download leaves no entry in the progress map.
    EXPECT_TRUE(s.downloadProgress().isEmpty());

    // Other devices never see this device's path.
    ApiClient other([base = u.server.baseUrl()] { return base; });
    // A second device signs in to the same account and reads the full delta. Its copy of Alpha
    // must carry no localPath.
    runTask(other.login(u.email, u.password, QStringLiteral("desktop")));
    const LibraryDelta delta = runTask(other.delta(std::nullopt));
    const auto remote = std::find_if(delta.tracks.begin(), delta.tracks.end(),
                                     [&](const Track& t) { return t.id() == alpha.id(); });
    ASSERT_NE(remote, delta.tracks.end());
    EXPECT_FALSE(remote->localPath());
}

TEST(OfflineState, CloudTracksDownloadWithRenewedTokensAndFreshLinks) {
    SignedInState w(QStringLiteral("clara@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    AppState& s = w.s();
    CloudStandIns clouds;
    const QByteArray wav = makeWav(8000, 1, 8000 * 2);
    clouds.google.addFile(QStringLiteral("g1"), QStringLiteral("root"), QStringLiteral("G.wav"),
                          QStringLiteral("audio/wav"), wav.size(), false, wav);
    clouds.dropbox.addFile(QStringLiteral("/Music/D.wav"), wav.size(), wav);
    clouds.graph.addFile(QStringLiteral("m1"), QStringLiteral("root"), QStringLiteral("M.wav"), wav.size(),
                         wav);
    clouds.connect(s);

    // Builds an audio track of a cloud source. The id doubles as the title, the path may be
    // absent, and remoteId names the file at the provider.
    const auto cloudTrack = [](const char* id, const char* type, std::optional<QString> path,
                               const QString& remote) {
        TrackFields f;
        f.id = QString::fromLatin1(id);
        f.title = f.id;
        f.sourceType = QString::fromLatin1(type);
        f.pathOrUri = std::move(path);
        f.remoteId = remote;
        f.mediaKind = QStringLiteral("audio");
        return Track(std::move(f));
    };
    // Links handed out a moment ago, which the providers stop taking before the download.
    const QString dropboxLink = runTask(s.clouds().dropbox().temporaryLink(QStringLiteral("/Music/D.wav")));
    const QString graphLink = runTask(s.clouds().oneDrive().temporaryLink(QStringLiteral("m1")));
    const std::vector<Track> tracks{
        cloudTrack("drive", "gdrive", std::nullopt, QStringLiteral("g1")),
        cloudTrack("dropbox", "dropbox", dropboxLink, QStringLiteral("/Music/D.wav")),
        cloudTrack("onedrive", "onedrive", graphLink, QStringLiteral("m1")),
    };
    inside(s).replaceTracks(tracks, false);
    // Google access tokens, Dropbox links and OneDrive downloads all expire, so each download must
    // renew something before it succeeds.
    clouds.google.expireAccessTokens();
    clouds.dropbox.expireLinks();
    clouds.graph.expireDownloads();
    // The Google refresh grants are counted first, so the check afterwards sees exactly one
    // renewal.
    const int grants = clouds.google.refreshGrants();
    for (const Track& t : tracks) {
        runTask(s.downloadOffline(t));
        const Track* stored = findTrack(s, t.id());
        ASSERT_TRUE(stored && stored->hasOfflineCopy()) << t.id().toStdString();
        EXPECT_EQ(readAll(*stored->localPath()), wav) << t.id().toStdString();
    }
    EXPECT_EQ(clouds.google.refreshGrants(), grants + 1); // one renewal, shared by nothing else
}

TEST(OfflineState, AFailedDownloadKeepsTheTrackWithoutACopyAndLeavesNoFile) {
    struct Case {
        const char* name;
        int status;
        qint64 declared; // a body cut short by a closed connection
    };
    // The cut case declares 900000 bytes but sends 300000. The error cases send 64 bytes with
    // their status.
    const Case cases[] = {
        {"not found", 404, -1}, {"server error", 500, -1}, {"connection closed midway", 200, 900000}};
    for (const Case& c : cases) {
        FakeHttpServer web([&](const FakeHttpServer::Request&) {
            FakeHttpServer::Response r{c.status, QByteArray(c.declared > 0 ? 300000 : 64, 'x'), {}};
            r.declaredLength = c.declared;
            return r;
        });
        // A fresh fixture per case, with no account, since the hosted URL points at the loopback
        // server.
        StateFixture f;
        AppState& s = *f.state;
        const Track track = hostedAt(QStringLiteral("h1"), web.url(QStringLiteral("/h1.mp3")).toString());
        inside(s).replaceTracks({track}, false);
        // Every failure must throw and leave a "Download failed" status. It keeps the track
        // without a copy, writes no file, clears progress and ends busy.
        EXPECT_THROW(runTask(s.downloadOffline(track)), std::exception) << c.name;
        EXPECT_TRUE(s.statusMessage()->startsWith(QStringLiteral("Download failed"))) << c.name;
        ASSERT_TRUE(findTrack(s, track.id())) << c.name;
        EXPECT_FALSE(findTrack(s, track.id())->hasOfflineCopy()) << c.name;
        EXPECT_TRUE(offlineFiles(s).isEmpty()) << c.name;
        EXPECT_TRUE(s.downloadProgress().isEmpty()) << c.name;
        EXPECT_FALSE(s.busy()) << c.name;
    }
}

TEST(OfflineState, AHostedFileGoneFromTheServerIsNotSavedAsTheTrack) {
    Uploader u;
    ASSERT_TRUE(u.server.isRunning()) << u.server.output().toStdString();
    AppState& s = u.s();
    // The URL lies under the server's hosted-files path but names no file. The server's 404
    // becomes the status, and nothing is saved as the track.
    const Track gone =
        hostedAt(QStringLiteral("g1"), u.server.baseUrl() + QStringLiteral("/storage/rivovad/files/none"));
    inside(s).replaceTracks({gone}, false);
    EXPECT_THROW(runTask(s.downloadOffline(gone)), std::exception);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Download failed (HTTP 404)"));
    EXPECT_FALSE(findTrack(s, gone.id())->hasOfflineCopy());
    EXPECT_TRUE(offlineFiles(s).isEmpty());
}

TEST(OfflineState, ACancelledDownloadLeavesNothingAndProgressIsThrottled) {
    // 1600 KiB in 16 KiB pieces every 10 ms, so the body takes about a second to arrive.
    const QByteArray body(1600 * 1024, 'a');
    FakeHttpServer web([&](const FakeHttpServer::Request&) {
        FakeHttpServer::Response r{200, body, {}};
        r.pieceBytes = 16 * 1024;
        r.pieceIntervalMs = 10; // a hundred pieces
        return r;
    });
    SignedInState w(QStringLiteral("cora@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    AppState& s = w.s();
    const Track track = hostedAt(QStringLiteral("c1"), web.url(QStringLiteral("/c1.flac")).toString());
    inside(s).replaceTracks({track}, false);

    std::vector<double> seen;
    int notifications = 0;
    int changes = 0;
    // Counts every notification of either signal and records the track's fraction whenever it is
    // in the progress map.
    const auto watch = [&] {
        ++notifications;
        if (s.downloadProgress().contains(track.id())) {
            seen.push_back(s.downloadProgress().value(track.id()));
        }
    };
    QObject::connect(&s, &AppState::progressChanged, &s, watch);
    QObject::connect(&s, &AppState::changed, &s, watch);
    QObject::connect(&s, &AppState::changed, &s, [&] { ++changes; });
    // The elapsed time sets how many notifications the throttle may allow.
    QElapsedTimer clock;
    clock.start();
    runTask(s.downloadOffline(track));
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(readAll(*findTrack(s, track.id())->localPath()), body);
    // The fractions never go back, and at least two were seen, the last above zero.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_GT(seen.back(), 0.0);
    // At most one progress notification per 200 ms, whatever the number of pieces,
    // plus the few of the operation itself (busy, done, the status line).
    EXPECT_LE(notifications, elapsed / 200 + 8) << "in " << elapsed << " ms";
    // The fractions go to the progress signal alone: the screens that follow every change
    // (the library's lists among them) are woken by the download's start and end only.
    EXPECT_LE(changes, 8);
    // Fewer changes than notifications shows that most notifications came from progress alone.
    EXPECT_LT(changes, notifications);

    // The same track again, cancelled midway: the copy made before stays as it was.
    const Track copied = *findTrack(s, track.id());
    const Track second = hostedAt(QStringLiteral("c2"), web.url(QStringLiteral("/c2.flac")).toString());
    // The library holds c1 with its finished copy and c2 with none yet.
    inside(s).replaceTracks({copied, second}, false);
    bool finished = false;
    // The coroutine swallows the cancellation's failure, so finished is set either way. task keeps
    // it running while qWaitFor spins the event loop.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await s.downloadOffline(second);
        } catch (...) {
        }
        finished = true;
    };
    auto task = run();
    // Waits until more than 5% of c2 has arrived, with exactly one transfer running, then cancels
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.downloadProgress().value(second.id()) > 0.05; }, 15000));
    EXPECT_EQ(s.transfersRunning(), 1);
    s.cancelDownload(second.id());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 15000));
    // The status names the track's title. c2 has no copy, only c1.flac remains, and the progress
    // map is empty.
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Download of \"Song c2\" cancelled"));
    EXPECT_FALSE(findTrack(s, second.id())->hasOfflineCopy());
    EXPECT_EQ(offlineFiles(s), QStringList{QStringLiteral("c1.flac")});
    EXPECT_TRUE(s.downloadProgress().isEmpty());
}

TEST(OfflineState, SigningOutDuringADownloadKeepsNothingOfIt) {
    // 1 MiB in 16 KiB pieces every 20 ms, 64 pieces in all, so the sign-out lands midway.
    FakeHttpServer web([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response r{200, QByteArray(1024 * 1024, 's'), {}};
        r.pieceBytes = 16 * 1024;
        r.pieceIntervalMs = 20;
        return r;
    });
    SignedInState w(QStringLiteral("sam@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    AppState& s = w.s();
    const Track track = hostedAt(QStringLiteral("s1"), web.url(QStringLiteral("/s1.mp3")).toString());
    inside(s).replaceTracks({track}, false);
    bool finished = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await s.downloadOffline(track);
        } catch (...) {
        }
        finished = true;
    };
    auto task = run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.downloadProgress().value(track.id()) > 0.05; }, 15000));
    // After sign-out and the end of the download coroutine, there is no session, no library, no
    // offline file and no progress.
    runTask(s.logout());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 15000));
    EXPECT_FALSE(s.session());
    EXPECT_TRUE(s.tracks()->empty());
    EXPECT_TRUE(offlineFiles(s).isEmpty());
    EXPECT_TRUE(s.downloadProgress().isEmpty());
}

TEST(OfflineState, ABulkDownloadSkipsTracksThatHaveACopyAndNothingIsNothing) {
    FakeHttpServer web([](const FakeHttpServer::Request&) {
        // Every request gets the same four-byte body.
        return FakeHttpServer::Response{200, "data", {}};
    });
    SignedInState w(QStringLiteral("bea@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    AppState& s = w.s();
    StateFixture& f = w.f.state;
    const Track a = hostedAt(QStringLiteral("a"), web.url(QStringLiteral("/a.mp3")).toString());
    const Track b = hostedAt(QStringLiteral("b"), web.url(QStringLiteral("/b.mp3")).toString());
    // kept already has a localPath.
    const Track kept = hostedAt(QStringLiteral("k"), web.url(QStringLiteral("/k.mp3")).toString())
                           .copyWith({.localPath = f.dir.filePath(QStringLiteral("k.mp3"))});
    inside(s).replaceTracks({a, b, kept}, false);
    // The list also holds an id that is not in the library.
    runTask(s.downloadOfflineBulk({a.id(), b.id(), kept.id(), QStringLiteral("unknown")}));
    // Exactly two requests, for a and b: kept is skipped and "unknown" is passed over without
    // failing.
    EXPECT_EQ(web.requests().size(), 2);
    EXPECT_TRUE(findTrack(s, a.id())->hasOfflineCopy());
    EXPECT_TRUE(findTrack(s, b.id())->hasOfflineCopy());
    // kept's path stays as it was.
    EXPECT_EQ(findTrack(s, kept.id())->localPath(), kept.localPath());

    // A hosted track with an empty path has nothing to fetch, so the download fails with that
    // status.
    const Track empty = hostedAt(QStringLiteral("e"), QString());
    inside(s).replaceTracks({empty}, false);
    EXPECT_THROW(runTask(s.downloadOffline(empty)), std::exception);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Bad state: Nothing to download"));
}

TEST(OfflineState, AnUploadBeyondTheQuotaIsRefusedWithTheServersWords) {
    // The server is started with a 60000-byte quota.
    Uploader u({QStringLiteral("--quota-bytes"), QStringLiteral("60000")});
    ASSERT_TRUE(u.server.isRunning()) << u.server.output().toStdString();
    AppState& s = u.s();
    const size_t before = s.tracks()->size();

    // An empty dialog answer ends with a status and no throw.
    u.dialogs.answer = {};
    runTask(s.uploadLocalToRivovad());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("No files selected"));

    // The small file fits and stays; the big one after it does not.
    u.dialogs.answer = {u.f.file(QStringLiteral("Small.wav"), makeWav(8000, 1, 8000)),     // 16 kB
                        u.f.file(QStringLiteral("Big.wav"), makeWav(8000, 1, 8000 * 10))}; // 160 kB
    // Small uploads first and fits. Big then goes over the quota, and the upload throws with the
    // server's own message in the status.
    EXPECT_THROW(runTask(s.uploadLocalToRivovad()), std::exception);
    EXPECT_EQ(s.statusMessage(),
              QStringLiteral("Could not upload \"Big\": Not enough hosted storage left for this file"));
    // Exactly one track was added, and it is Small, the only hosted track.
    EXPECT_EQ(s.tracks()->size(), before + 1);
    const std::vector<Track> hosted = tracksOf(s, QStringLiteral("rivovad"));
    ASSERT_EQ(hosted.size(), 1u);
    EXPECT_EQ(hosted[0].title(), QStringLiteral("Small"));
    // The failed upload leaves no progress and the state not busy.
    EXPECT_FALSE(s.uploadProgress());
    EXPECT_FALSE(s.busy());
}
