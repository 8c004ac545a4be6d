// Play requests on a scripted audio player and a real video session: resolution,
// queue building, overtaken requests, the video path, the queue and the scrobble hooks.

#include "PlaybackFixture.h"
#include "playback/LastFmScrobbler.h"
#include "state/AppStateAccess.h"
#include "support/FakeLastFm.h"

#include "sources/GoogleDriveSource.h"

#include "core/Errors.h"
#include "support/FakeDropbox.h"
#include "support/FakeGraph.h"
#include "support/FakeHttpServer.h"

#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh PlaybackFixture. s is declared after f because members are initialised in
// declaration order, so f must exist before s can refer to state inside it.
struct Playback : ::testing::Test {
    PlaybackFixture f;
    AppState& s = f.s();

    // Writes a small generated WAV into the fixture under the given name and returns its path.
    // Tests pass that path as a local track's location, so the file must really exist for the play
    // to resolve.
    QString wav(const QString& name) { return f.file(name, makeWav(8000, 1, 800)); }

    // What the player was asked to open for the current entry.
    QString loadedNow() const {
        // currentIndex is optional. With no current entry the result is an empty QString, so a
        // comparison against a real path fails cleanly instead of indexing out of range.
        const auto index = f.scripted->currentIndex();
        return index ? f.scripted->sources.at(static_cast<size_t>(*index)).location : QString();
    }

    // Runs a play request that must fail and returns its error's text.
    QString failingPlay(const Track& track) {
        // Any exception from the request is caught and turned into its text through errorText, so
        // tests can compare user-facing messages directly.
        try {
            runTask(s.playTrack(track));
        } catch (...) {
            return errorText(std::current_exception());
        }
        // If the request succeeds, this marker comes back instead. No expected message equals it,
        // so the EXPECT_EQ in the caller reports the unexpected success.
        return QStringLiteral("<no failure>");
    }
};

// Copies every field and replaces only remoteId. Tests use it to give a cloud track an id that the
// source can be asked for when the path is absent or its stored link has run out.
Track withRemoteId(const Track& track, const QString& remoteId) {
    TrackFields f = track.fields();
    f.remoteId = remoteId;
    return Track(std::move(f));
}

} // namespace

// Six requests run against one state. Each play replaces the previous list, and one request counts
// as one generation.
TEST_F(Playback, PlayListIsBuiltFromThePlayableTracksOfOneKind) {
    const Track a = f.localTrack(QStringLiteral("a"), wav(QStringLiteral("a.wav")));
    const Track b = f.localTrack(QStringLiteral("b"), wav(QStringLiteral("b.wav")));
    const Track c = f.localTrack(QStringLiteral("c"), wav(QStringLiteral("c.wav")));
    const Track v = f.localTrack(QStringLiteral("v"), wav(QStringLiteral("v.mkv")), QStringLiteral("video"));
    const Track offline =
        cloudTrack(QStringLiteral("d"), QStringLiteral("dropbox"), QStringLiteral("/d.mp3"));
    // catalog is the list of ids the handler should hold after the request; index is where the
    // requested track should sit in it.
    struct Case {
        const char* name;
        Track track;
        std::vector<Track> queue;
        QStringList catalog;
        int index;
    };
    // "track twice": queue a,b,c,b with b requested gives index 1, the first b. "other kinds": the
    // video v and the Dropbox track are dropped (no cloud source is connected here), leaving a,c
    // with c at index 1. "queue without the track": b is put in front, giving b,a,c.
    const std::vector<Case> cases{
        {"no queue", b, {}, {"b"}, 0},
        {"queue without the track", b, {a, c}, {"b", "a", "c"}, 0},
        {"track in the middle", b, {a, b, c}, {"a", "b", "c"}, 1},
        {"track twice: first one", b, {a, b, c, b}, {"a", "b", "c", "b"}, 1},
        {"other kinds and unplayable ones dropped", c, {v, a, offline, c}, {"a", "c"}, 1},
        {"only other kinds", a, {v}, {"a"}, 0},
    };
    // The loaded location must be the track's own pathOrUri, because local files are handed to the
    // player unchanged.
    for (const Case& c : cases) {
        runTask(s.playTrack(c.track, c.queue));
        EXPECT_EQ(f.catalogIds(), c.catalog) << c.name;
        EXPECT_EQ(f.handler->currentAbsoluteIndex(), c.index) << c.name;
        EXPECT_EQ(loadedNow(), *c.track.pathOrUri()) << c.name;
    }
    // Six cases leave the generation counter at 6, so every request raised it exactly once.
    EXPECT_EQ(s.playGeneration(), static_cast<int>(cases.size()));
}

// An offline copy wins over any cloud resolution, but only while its file exists.
TEST_F(Playback, OfflineCopyFirstThenTheSourcesOwnResolution) {
    const QString copy = wav(QStringLiteral("offline.wav"));
    FakeDropbox dropbox;
    dropbox.addFile(QStringLiteral("/d1.mp3"));
    s.setCloudSource(dropbox.connectedSource());
    const QString links = dropbox.http().url(QStringLiteral("/link/")).toString();

    const Track withCopy =
        cloudTrack(QStringLiteral("d1"), QStringLiteral("dropbox"), QStringLiteral("/d1.mp3"))
            .copyWith({.localPath = copy});
    // localPath exists, so it is played as it is and the fake Dropbox issues no temporary link.
    runTask(s.playTrack(withCopy));
    EXPECT_EQ(loadedNow(), copy);
    EXPECT_EQ(dropbox.linksIssued(), 0);

    // The copy's path now names a missing file, so resolution falls back to Dropbox. The fake
    // numbers its links t1, t2, … in the order it issues them, so this first link is t1.
    const Track staleCopy = withCopy.copyWith({.localPath = copy + QStringLiteral(".gone")});
    runTask(s.playTrack(staleCopy));
    EXPECT_EQ(loadedNow(), links + QStringLiteral("t1"));
    // The temporary-link request names the file by its stored path.
    EXPECT_EQ(dropbox.bodiesOf(QStringLiteral("/2/files/get_temporary_link")).value(0),
              (QJsonObject{{QStringLiteral("path"), QStringLiteral("/d1.mp3")}}));

    // Without a path, the Dropbox id is asked for.
    runTask(s.playTrack(withRemoteId(cloudTrack(QStringLiteral("d3"), QStringLiteral("dropbox"), std::nullopt),
                                     QStringLiteral("id:1"))));
    // With no path, the remoteId goes into the same "path" field of the body, and the link issued
    // second is t2.
    EXPECT_EQ(loadedNow(), links + QStringLiteral("t2"));
    EXPECT_EQ(dropbox.bodiesOf(QStringLiteral("/2/files/get_temporary_link")).value(1),
              (QJsonObject{{QStringLiteral("path"), QStringLiteral("id:1")}}));
}

TEST_F(Playback, AStoredLinkIsPlayedWhileItServesAndReplacedWhenItRunsOut) {
    FakeDropbox dropbox;
    dropbox.addFile(QStringLiteral("/a.mp3"));
    // A link another device wrote into the library: its age is unknown here.
    const QString elsewhere = runTask(dropbox.connectedSource()->temporaryLink(QStringLiteral("/a.mp3")));
    s.setCloudSource(dropbox.connectedSource());
    const Track stored =
        withRemoteId(cloudTrack(QStringLiteral("a"), QStringLiteral("dropbox"), elsewhere), QStringLiteral("id:1"));

    runTask(s.playTrack(stored));
    EXPECT_EQ(loadedNow(), elsewhere);
    EXPECT_EQ(dropbox.linksIssued(), 1);

    // Minutes later the link has run out (Dropbox answers 410): a fresh one for the file's id is played.
    dropbox.expireLinks();
    const QDateTime minutesLater = QDateTime::currentDateTimeUtc().addSecs(120);
    s.clouds().dropbox().links().setClock([minutesLater] { return minutesLater; });
    runTask(s.playTrack(stored));
    // The replacement is the second link the fake issued. The request body shows it was asked for
    // by id:1, not by the stored URL.
    const QString fresh = dropbox.http().url(QStringLiteral("/link/t2")).toString();
    EXPECT_EQ(loadedNow(), fresh);
    EXPECT_EQ(dropbox.bodiesOf(QStringLiteral("/2/files/get_temporary_link")).last(),
              (QJsonObject{{QStringLiteral("path"), QStringLiteral("id:1")}}));
    // The fresh link serves: the next play uses it without asking Dropbox again.
    runTask(s.playTrack(stored));
    EXPECT_EQ(loadedNow(), fresh);
    // Two links in total: the third play reused t2 without a new request.
    EXPECT_EQ(dropbox.linksIssued(), 2);

    // Past its lifetime a link is not even tried.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(4 * 3600);
    s.clouds().dropbox().links().setClock([later] { return later; });
    // Only requests made after this count are checked, so the earlier successful uses of t2 do not
    // count against the test.
    const qsizetype probesBefore = dropbox.http().requests().size();
    runTask(s.playTrack(stored));
    EXPECT_EQ(loadedNow(), dropbox.http().url(QStringLiteral("/link/t3")).toString());
    for (qsizetype i = probesBefore; i < dropbox.http().requests().size(); ++i) {
        EXPECT_NE(dropbox.http().requests()[i].target, "/link/t2");
    }
}

TEST_F(Playback, APlayRequestResolvesItsTrackOnceOnItsWayToThePlayer) {
    FakeDropbox dropbox;
    dropbox.addFile(QStringLiteral("/one.mp3"));
    s.setCloudSource(dropbox.connectedSource());
    const Track track =
        withRemoteId(cloudTrack(QStringLiteral("one"), QStringLiteral("dropbox"), QStringLiteral("/one.mp3")),
                     QStringLiteral("id:one"));
    runTask(s.playTrack(track));
    const QString link = dropbox.http().url(QStringLiteral("/link/t1")).toString();
    EXPECT_EQ(loadedNow(), link);
    // One link is handed out, and the player's window takes it as it is: no second
    // request for it, no probe of its host before it is opened.
    EXPECT_EQ(dropbox.linksIssued(), 1);
    // The player is given the link without a HEAD request first, so each play costs exactly one
    // request to Dropbox.
    for (const FakeHttpServer::Request& request : dropbox.http().requests()) {
        EXPECT_FALSE(request.method == "HEAD" && request.target == "/link/t1")
            << request.target.toStdString();
    }
}

TEST_F(Playback, CloudLinkFailuresCarryTheirOwnMessages) {
    FakeDropbox dropbox;
    dropbox.addFile(QStringLiteral("/x.mp3"));
    s.setCloudSource(dropbox.connectedSource());
    // Every Dropbox request is answered only after 2000 ms, so resolving the Dropbox track times
    // out and reports that, not a generic failure.
    dropbox.http().setHandler([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response slow{200, R"({"link": "https://late.example/x"})", {}};
        slow.delayMs = 2000; // longer than the fixture's 300 ms limit
        return slow;
    });
    // A connected OneDrive source (the Graph fake) is installed next to Dropbox. The OneDrive
    // track has no path, and the fake answers its link request with 404.
    FakeGraph graph;
    s.setCloudSource(graph.connectedSource());
    const Track dropboxTrack =
        cloudTrack(QStringLiteral("x"), QStringLiteral("dropbox"), QStringLiteral("/x.mp3"));
    const Track oneDrive = cloudTrack(QStringLiteral("y"), QStringLiteral("onedrive"), std::nullopt);
    EXPECT_EQ(failingPlay(dropboxTrack), QStringLiteral("Cloud resolve timed out for X"));
    // The thrown error's text and the status message are the same string, without any extra
    // prefix.
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Cloud resolve timed out for X"));
    EXPECT_EQ(failingPlay(oneDrive), QStringLiteral("Cloud resolve failed: OneDrive link failed (404)"));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Cloud resolve failed: OneDrive link failed (404)"));

    // Once signed out, the request fails before any link is asked for, with a hint to connect.
    s.clouds().oneDrive().signOut();
    EXPECT_EQ(failingPlay(oneDrive), QStringLiteral("Cloud resolve failed: Connect OneDrive first"));
    // None of the three failures reached the audio player: nothing was loaded.
    EXPECT_TRUE(f.scripted->loads.empty());
}

TEST_F(Playback, StaleLocalPathIsRepairedAndAMissingFileIsReported) {
    const QString real = wav(QStringLiteral("moved/real.wav"));
    // The stored path is stale; the remote id still names the file.
    const Track stale = f.localTrack(QStringLiteral("s1"), QStringLiteral("/nowhere/real.wav"));
    // The stale track keeps its dead path but carries the real file's path as its remoteId.
    TrackFields moved = stale.fields();
    moved.remoteId = real;
    const Track track(std::move(moved));
    // Saving puts the track into the library, so the repair can be checked against the stored
    // copy.
    runTask(inside(s).saveImported({track}, QStringLiteral("This device"), QStringLiteral("local_import")));
    // The play uses the library's copy, so the corrected path must be written back there.
    const Track stored = s.tracks()->front();
    runTask(s.playTrack(stored));
    EXPECT_EQ(loadedNow(), real);
    EXPECT_EQ(s.tracks()->front().pathOrUri(), real); // corrected in the library
    // A track that was repaired is not listed as missing.
    EXPECT_TRUE(s.missingSourceTrackIds().isEmpty());

    // No file exists at either its path or its remoteId, so the request fails.
    const Track gone = f.localTrack(QStringLiteral("g1"), QStringLiteral("/nowhere/gone.wav"));
    const QString expected =
        QStringLiteral("Local file missing for \"G1\". Use Details or Validate sources.");
    EXPECT_EQ(failingPlay(gone), expected);
    EXPECT_EQ(s.statusMessage(), expected); // no "Could not resolve track" in front
    // The missing id is kept in state and also saved in prefs under missingSourceTrackIds, so it
    // stays known after a restart.
    EXPECT_TRUE(s.missingSourceTrackIds().contains(QStringLiteral("g1")));
    EXPECT_TRUE(f.state.prefs->text(QStringLiteral("missingSourceTrackIds"))->contains(QStringLiteral("g1")));

    // content:// locations are handed on without a check.
    runTask(s.playTrack(f.localTrack(QStringLiteral("c1"), QStringLiteral("content://media/42"))));
    EXPECT_EQ(loadedNow(), QStringLiteral("content://media/42"));
}

TEST_F(Playback, OvertakenRequestEndsQuietlyEvenWhenItFails) {
    FakeDropbox dropbox;
    s.setCloudSource(dropbox.connectedSource());
    // Every Dropbox request is refused with 409 after 100 ms. If the slow request were still
    // current, it would fail and set a message.
    dropbox.http().setHandler([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response refused{409, R"({"error_summary": "path/not_found/"})", {}};
        refused.delayMs = 100;
        return refused;
    });
    const Track slow =
        cloudTrack(QStringLiteral("slow"), QStringLiteral("dropbox"), QStringLiteral("/s.mp3"));
    const Track quick = f.localTrack(QStringLiteral("q"), wav(QStringLiteral("q.wav")));
    bool firstFailed = false;
    bool firstDone = false;
    // Wraps the slow play so the test sees whether it threw and when it ended without awaiting it
    // in place.
    auto first = [&]() -> QCoro::Task<> {
        try {
            co_await s.playTrack(slow);
        } catch (...) {
            firstFailed = true;
        }
        firstDone = true;
    };
    // The slow request starts and waits on its delayed reply. The quick local play then begins,
    // becomes the current request and finishes first.
    QCoro::Task<> running = first();
    runTask(s.playTrack(quick));
    EXPECT_EQ(loadedNow(), *quick.pathOrUri());
    // Waits up to 3 s for the overtaken request to come back from its refused lookup.
    const bool finished = QTest::qWaitFor([&] { return firstDone; }, 3000);
    ASSERT_TRUE(finished);
    // The overtaken request neither failed, nor left a message, nor replaced the list.
    EXPECT_FALSE(firstFailed);
    EXPECT_FALSE(s.statusMessage());
    EXPECT_EQ(f.catalogIds(), QStringList{"q"});
    // Only the quick track was ever loaded: the late failure did not touch the player.
    EXPECT_EQ(f.scripted->loads.size(), 1u);
}

TEST_F(Playback, HostedAndDriveStreamsGetAbsoluteUrlsAndBearerHeaders) {
    // Both credentials are set before the play, so each stream can get its own bearer.
    f.state.api->setTokens(QStringLiteral("api-token"), QStringLiteral("refresh"));
    s.clouds().drive().connectWithAccessToken(QStringLiteral("drive-token"), QString());
    const Track hosted =
        cloudTrack(QStringLiteral("h"), QStringLiteral("rivovad"), QStringLiteral("/storage/f/h"));
    const Track hosted2 =
        cloudTrack(QStringLiteral("h2"), QStringLiteral("rivovad"), QStringLiteral("/storage/f/h2"));
    const Track drive = cloudTrack(QStringLiteral("g"), QStringLiteral("gdrive"), std::nullopt);
    // The hosted path is relative, so it is made absolute against the fixture's account server,
    // and that server's token goes with it.
    runTask(s.playTrack(hosted, {hosted, hosted2, drive}));
    EXPECT_EQ(loadedNow(), QStringLiteral("http://127.0.0.1:9/storage/f/h"));
    EXPECT_EQ(f.scripted->sources[0].headers.value(QStringLiteral("Authorization")),
              QStringLiteral("Bearer api-token"));
    // The neighbours the window loads later play as well: absolute, with their tokens.
    const bool expanded = QTest::qWaitFor([&] { return f.scripted->sources.size() == 3; }, 2000);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(f.scripted->sources[1].location, QStringLiteral("http://127.0.0.1:9/storage/f/h2"));
    EXPECT_EQ(f.scripted->sources[1].headers.value(QStringLiteral("Authorization")),
              QStringLiteral("Bearer api-token"));
    // The Drive track has no path, so its URL is built from its Drive file id with alt=media, and
    // the Drive token goes with it.
    EXPECT_EQ(f.scripted->sources[2].location,
              QStringLiteral("https://www.googleapis.com/drive/v3/files/remote-g?alt=media"));
    EXPECT_EQ(f.scripted->sources[2].headers.value(QStringLiteral("Authorization")),
              QStringLiteral("Bearer drive-token"));

    // headersFor returns headers only for tracks that need credentials, keyed by track id. The
    // local track gets none, so two entries remain.
    const auto headers =
        inside(s).headersFor({hosted, drive, f.localTrack(QStringLiteral("l"), QStringLiteral("/l.wav"))});
    EXPECT_EQ(headers.size(), 2);
    EXPECT_EQ(headers.value(QStringLiteral("g")).value(QStringLiteral("Authorization")),
              QStringLiteral("Bearer drive-token"));
}

// A bearer token is attached only when the scheme, host and port all match where the token
// belongs.
TEST_F(Playback, CredentialsGoOnlyWhereTheyWereIssued) {
    f.state.api->setTokens(QStringLiteral("api-token"), QStringLiteral("refresh"));
    s.clouds().drive().connectWithAccessToken(QStringLiteral("drive-token"), QString());
    struct Case {
        const char* name;
        Track track;
        QString bearer; // empty: no credentials
    };
    const std::vector<Case> cases{
        {"hosted file on the account server",
         cloudTrack(QStringLiteral("h"), QStringLiteral("rivovad"), QStringLiteral("/storage/f/h")),
         QStringLiteral("Bearer api-token")},
        {"a hosted record that points elsewhere",
         cloudTrack(QStringLiteral("x"), QStringLiteral("rivovad"),
                    QStringLiteral("https://files.example/x.mp3")),
         QString()},
        {"another port of the same host",
         cloudTrack(QStringLiteral("p"), QStringLiteral("rivovad"),
                    QStringLiteral("http://127.0.0.1:10/f/p")),
         QString()},
        {"Drive content from Google's API",
         cloudTrack(QStringLiteral("g"), QStringLiteral("gdrive"), std::nullopt),
         QStringLiteral("Bearer drive-token")},
        {"a Drive record that points elsewhere",
         cloudTrack(QStringLiteral("e"), QStringLiteral("gdrive"),
                    QStringLiteral("https://files.example/e.mp3")),
         QString()},
        {"Drive content over plain http",
         cloudTrack(QStringLiteral("d"), QStringLiteral("gdrive"),
                    QStringLiteral("http://www.googleapis.com/drive/v3/files/d?alt=media")),
         QString()},
        {"a look-alike of Google's host",
         cloudTrack(QStringLiteral("l"), QStringLiteral("gdrive"),
                    QStringLiteral("https://www.googleapis.com.evil.example/drive/v3/files/l?alt=media")),
         QString()},
    };
    // Each play replaces the window, so exactly one source is expected. ASSERT stops the loop
    // before [0] is read if that is not so.
    for (const Case& c : cases) {
        runTask(s.playTrack(c.track));
        ASSERT_EQ(f.scripted->sources.size(), 1u) << c.name;
        EXPECT_EQ(f.scripted->sources[0].headers.value(QStringLiteral("Authorization")), c.bearer) << c.name;
    }
}

TEST_F(Playback, QueueAdditionsAndTheirMessages) {
    const Track a = f.localTrack(QStringLiteral("a"), wav(QStringLiteral("a.wav")));
    const Track b = f.localTrack(QStringLiteral("b"), wav(QStringLiteral("b.wav")));
    const Track c = f.localTrack(QStringLiteral("c"), wav(QStringLiteral("c.wav")));
    const Track v = f.localTrack(QStringLiteral("v"), wav(QStringLiteral("v.mkv")), QStringLiteral("video"));
    // Starts a list of a,b with a current, so queue edits have something to be placed around.
    runTask(s.playTrack(a, {a, b}));
    // A plain add appends to the end.
    runTask(s.addToQueue(c));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Queued: C"));
    EXPECT_EQ(f.catalogIds(), (QStringList{"a", "b", "c"}));
    // With playNext set, c goes right after the current a. Only the first two ids are checked.
    runTask(s.addToQueue(c, true));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Playing next: C"));
    EXPECT_EQ(f.catalogIds().mid(0, 2), (QStringList{"a", "c"}));
    // A video goes into the same queue, but the message points to Now Playing, since the audio
    // list is not where it will play from.
    runTask(s.addToQueue(v));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Added — play from the queue in Now Playing"));
    EXPECT_EQ(f.catalogIds().last(), QStringLiteral("v"));
    // Asking for a video to play next only gives a hint; the message tells the user where to do
    // the switch.
    runTask(s.addToQueue(v, true));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Open Now Playing to switch videos in the queue"));

    const Track gone = f.localTrack(QStringLiteral("g"), QStringLiteral("/nowhere/g.wav"));
    // A missing local file is refused at queue time with the same message that playTrack uses.
    EXPECT_THROW(runTask(s.addToQueue(gone)), std::exception);
    EXPECT_EQ(s.statusMessage(),
              QStringLiteral("Local file missing for \"G\". Use Details or Validate sources."));
}

TEST_F(Playback, ScrobblesFollowTheStartedTrack) {
    FakeLastFm lastfm;
    // The fake Last.fm endpoints are used over loopback HTTP. The one-hour retry delay keeps a
    // failed send from being retried while the test runs.
    LastFmScrobbler::Options o;
    o.endpoints = lastfm.endpoints();
    o.credentials = lastfm.credentials();
    o.allowLoopbackHttp = true;
    // Unsent scrobbles are stored in the fixture's directory, so each test starts with an empty
    // queue.
    o.queuePath = f.state.dir.filePath(QStringLiteral("lastfm_scrobbles.json"));
    o.retryDelay = std::chrono::hours(1);
    // Ten minutes on: every play started now has lasted long enough to count.
    o.now = [] { return QDateTime::currentDateTime().addSecs(600); };
    // The session key goes into secure storage and the user name into prefs. restore reads both,
    // and isConnected confirms that before any play.
    f.state.secure.entries.insert(QStringLiteral("lastfmSessionKey"), lastfm.addSession());
    f.state.prefs->setText(QStringLiteral("lastfmUsername"), lastfm.userName);
    s.setScrobbler(std::make_unique<LastFmScrobbler>(f.state.secure, *f.state.prefs, o));
    runTask(s.scrobbler().restore());
    ASSERT_TRUE(s.scrobbler().isConnected());

    // Plays without an artist are never reported: these have one.
    const auto withArtist = [](const Track& t) {
        TrackFields fields = t.fields();
        fields.artist = QStringLiteral("The Band");
        return Track(std::move(fields));
    };
    const Track a = withArtist(f.localTrack(QStringLiteral("a"), wav(QStringLiteral("a.wav"))));
    const Track b = withArtist(f.localTrack(QStringLiteral("b"), wav(QStringLiteral("b.wav"))));
    // Starting a sends exactly one now-playing notice, which is then checked by title.
    runTask(s.playTrack(a, {a, b}));
    EXPECT_EQ(s.nowPlayingTrackId(), QStringLiteral("a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastfm.nowPlaying().size() == 1; }, 5000));
    EXPECT_EQ(lastfm.nowPlaying()[0].track, a.title());
    inside(s).onTrackScrobble(b); // not the started track: nothing is sent
    inside(s).onTrackScrobble(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lastfm.batches().isEmpty(); }, 5000));
    // One batch holding one entry: only a's scrobble was sent.
    ASSERT_EQ(lastfm.batches().size(), 1);
    ASSERT_EQ(lastfm.batches()[0].size(), 1);
    EXPECT_EQ(lastfm.batches()[0][0].track, a.title());
}

TEST_F(Playback, EveryTrackThatBecomesCurrentCountsOnce) {
    std::vector<Track> library;
    for (const char* id : {"a", "b", "c", "d"}) {
        library.push_back(f.localTrack(QString::fromLatin1(id), wav(QString::fromLatin1(id) + ".wav")));
    }
    inside(s).replaceTracks(library);
    // Formats "id=playCount" for each library track in library order, so a single list comparison
    // checks every count.
    const auto counts = [&] {
        QStringList out;
        for (const Track& t : *s.tracks()) {
            out << QStringLiteral("%1=%2").arg(t.id()).arg(t.playCount());
        }
        return out;
    };
    // Playing a with the whole library as its queue counts one start for a.
    runTask(s.playTrack(library[0], library));
    // The neighbours arrive around the playing track: not a new start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.scripted->sources.size() == 3; }, 3000));
    EXPECT_EQ(counts(), (QStringList{"a=1", "b=0", "c=0", "d=0"})) << "a play request";
    // Next makes b current and counts it once.
    runTask(f.handler->skipToNext());
    EXPECT_EQ(counts(), (QStringList{"a=1", "b=1", "c=0", "d=0"})) << "Next";
    // Simulates the player advancing by itself to the following entry, which also counts as a
    // start.
    f.scripted->advanceTo(*f.scripted->currentIndex() + 1);
    EXPECT_EQ(counts(), (QStringList{"a=1", "b=1", "c=1", "d=0"})) << "the player moved on by itself";
    // Jumping to d and then back to a counts both, so a reaches 2. The recent list still holds
    // four distinct tracks.
    runTask(f.handler->skipToQueueItem(3));
    runTask(f.handler->skipToQueueItem(0));
    EXPECT_EQ(counts(), (QStringList{"a=2", "b=1", "c=1", "d=1"})) << "taps in the queue";
    EXPECT_EQ(s.recentlyPlayed().size(), 4u);
    EXPECT_TRUE(s.tracks()->at(3).lastPlayedAt());
}

namespace {

// A short real video (test pattern and tone) made by ffmpeg.
QString makeVideo(PlaybackFixture& f, const QString& name) {
    // The file goes under media/ in the fixture directory. mkpath creates that directory first,
    // since ffmpeg does not.
    const QString path = f.state.dir.filePath(QStringLiteral("media/") + name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess ffmpeg;
    // Three seconds of lavfi test pattern plus a sine tone, muxed into the given path. -y
    // overwrites a file left from an earlier run.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=3:size=64x48:rate=10", "-f",
                  "lavfi", "-i", "sine=duration=3", "-shortest", path});
    ffmpeg.waitForFinished(30000);
    // A non-zero exit gives an empty path. Callers assert on that, so a machine without a working
    // ffmpeg fails with a clear message.
    return ffmpeg.exitCode() == 0 ? path : QString();
}

} // namespace

TEST_F(Playback, VideoIsMirroredIntoTheHandlerAndAudioTakesOver) {
    const QString movie = makeVideo(f, QStringLiteral("movie.mkv"));
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg could not make a test video";
    const Track v1 = f.localTrack(QStringLiteral("v1"), movie, QStringLiteral("video"));
    const Track v2 = f.localTrack(QStringLiteral("v2"), movie, QStringLiteral("video"));
    const Track song = f.localTrack(QStringLiteral("a"), wav(QStringLiteral("a.wav")));

    // The handler's list keeps only videos, v1 and v2. The song is left out because only tracks of
    // the requested kind are kept.
    runTask(s.playTrack(v2, {v1, v2, song}));
    VideoSession& video = *s.videoSession();
    ASSERT_TRUE(video.track());
    EXPECT_EQ(video.track()->id(), QStringLiteral("v2"));
    EXPECT_TRUE(f.handler->externalActive());
    EXPECT_EQ(f.catalogIds(), (QStringList{"v1", "v2"}));
    ASSERT_TRUE(f.handler->mediaItem());
    EXPECT_EQ(f.handler->mediaItem()->id, QStringLiteral("v2"));
    // The media item marks itself as video through its mediaKind extra, so the media session can
    // tell it apart from audio.
    EXPECT_EQ(f.handler->mediaItem()->extras.value(QStringLiteral("mediaKind")), QStringLiteral("video"));
    EXPECT_GE(f.scripted->stops, 1); // the audio engine gave way

    // The video's own reports reach the media session through the handler.
    const bool reported =
        QTest::qWaitFor([&] { return f.handler->playbackState().updatePosition > 0ms; }, 5000);
    EXPECT_TRUE(reported);

    // Leaving the full player pauses only when videos should not go on while browsing.
    runTask(s.onLeaveNowPlaying());
    EXPECT_TRUE(video.isPlaying());
    s.preferences().setContinueVideoWhileBrowsing(false);
    runTask(s.onLeaveNowPlaying());
    const bool paused = QTest::qWaitFor([&] { return !video.isPlaying(); }, 3000);
    EXPECT_TRUE(paused);

    // An audio play clears the video session and hands control back to the audio player.
    runTask(s.playTrack(song));
    EXPECT_FALSE(video.track());
    EXPECT_FALSE(f.handler->externalActive());
    EXPECT_EQ(loadedNow(), *song.pathOrUri());
}

TEST_F(Playback, AVideoReachedInTheQueuePlaysAndTheMusicQueueStays) {
    const QString movie = makeVideo(f, QStringLiteral("queued.mkv"));
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg could not make a test video";
    const Track a = f.localTrack(QStringLiteral("a"), wav(QStringLiteral("a.wav")));
    const Track b = f.localTrack(QStringLiteral("b"), wav(QStringLiteral("b.wav")));
    const Track v = f.localTrack(QStringLiteral("v"), movie, QStringLiteral("video"));
    runTask(s.playTrack(a, {a, b}));
    runTask(s.addToQueue(v));
    ASSERT_EQ(f.catalogIds(), (QStringList{"a", "b", "v"}));

    // Skipping to the video's index in a mixed queue starts the video session, which happens
    // asynchronously.
    runTask(f.handler->skipToQueueItem(2));
    VideoSession& video = *s.videoSession();
    ASSERT_TRUE(QTest::qWaitFor([&] { return video.track() && f.handler->externalActive(); }, 5000));
    EXPECT_EQ(video.track()->id(), QStringLiteral("v"));
    EXPECT_EQ(f.catalogIds(), (QStringList{"a", "b", "v"})) << "the music around the video stays";
    EXPECT_EQ(f.handler->currentAbsoluteIndex(), 2);
    EXPECT_EQ(f.handler->mediaItem()->id, QStringLiteral("v"));

    // Edits while the video plays change the queue, never the audio player.
    const auto loads = f.scripted->loads.size();
    const int stops = f.scripted->stops;
    runTask(s.addToQueue(b, true));
    runTask(f.handler->removeQueueIndex(0));
    // a,b,v plus b placed after v gives a,b,v,b; removing index 0 leaves b,v,b.
    EXPECT_EQ(f.catalogIds(), (QStringList{"b", "v", "b"}));
    EXPECT_EQ(f.scripted->loads.size(), loads);
    EXPECT_EQ(f.scripted->stops, stops);
    EXPECT_TRUE(f.scripted->sources.empty());
    EXPECT_TRUE(video.isPlaying());
    EXPECT_TRUE(f.handler->externalActive());

    // "Next" leaves the video for the music after it.
    runTask(f.handler->skipToNext());
    EXPECT_FALSE(f.handler->externalActive());
    EXPECT_EQ(f.handler->currentAbsoluteIndex(), 2);
    EXPECT_EQ(loadedNow(), *b.pathOrUri());
    EXPECT_TRUE(f.scripted->playing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !video.isPlaying(); }, 3000)) << "the video gave way";
}

TEST(PlaybackVideo, AVideoStreamCarriesOnlyTheCredentialsOfItsOwnOrigin) {
    QByteArray bytes;
    // Both servers serve whatever bytes holds when a request arrives. It is captured by reference
    // and filled once the video exists.
    const auto serve = [&](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{200, bytes, {{"Content-Type", "video/x-matroska"}}};
    };
    FakeHttpServer account(serve); // stands in for the account server's hosted files
    FakeHttpServer elsewhere(serve);
    // The fixture is built with this server as its account server, so only requests to it count as
    // same-origin.
    PlaybackFixture f(account.url().toString());
    const QString movie = makeVideo(f, QStringLiteral("stream.mkv"));
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg could not make a test video";
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    bytes = file.readAll();
    AppState& s = f.s();
    f.state.api->setTokens(QStringLiteral("api-token"), QStringLiteral("refresh"));
    // Builds a video track whose location is an absolute URL, with no other fields set.
    const auto video = [](const QString& id, const QString& type, const QUrl& url) {
        TrackFields t;
        t.id = id;
        t.title = id;
        t.sourceType = type;
        t.pathOrUri = url.toString();
        t.mediaKind = QStringLiteral("video");
        return Track(std::move(t));
    };
    runTask(s.playTrack(
        video(QStringLiteral("h"), QStringLiteral("rivovad"), account.url(QStringLiteral("/f/h")))));
    ASSERT_FALSE(account.requests().isEmpty());
    // The stream from the account server carries the account's bearer token.
    EXPECT_EQ(account.requests().first().header("authorization"), QByteArray("Bearer api-token"));

    runTask(s.playTrack(
        video(QStringLiteral("x"), QStringLiteral("rivovad"), elsewhere.url(QStringLiteral("/f/x")))));
    ASSERT_FALSE(elsewhere.requests().isEmpty());
    // Every request to the other server, range reads included, must go without an Authorization
    // header.
    for (const auto& request : elsewhere.requests()) {
        EXPECT_TRUE(request.header("authorization").isEmpty()) << "a hosted record pointing elsewhere";
    }
}

TEST_F(Playback, VideoWithoutALocationOrThatCannotOpenFails) {
    s.clouds().drive().connectWithAccessToken(QStringLiteral("drive-token"), QString());
    // A hosted record without a path has nowhere to stream from (a Drive record still has
    // its file id).
    const Track noUrl =
        cloudTrack(QStringLiteral("hv"), QStringLiteral("rivovad"), std::nullopt, QStringLiteral("video"));
    EXPECT_EQ(failingPlay(noUrl), QStringLiteral("No playable URL for this video"));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("No playable URL for this video"));

    // Every request gets a 404, so the Drive video fails while opening rather than while
    // resolving.
    FakeHttpServer server([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{404, "gone", {}};
    });
    const Track broken = cloudTrack(QStringLiteral("bv"), QStringLiteral("gdrive"),
                                    server.url(QStringLiteral("/v.mkv")).toString(), QStringLiteral("video"));
    // Only the status message and the session's error text are checked here, not the thrown text.
    failingPlay(broken);
    EXPECT_TRUE(s.statusMessage()->startsWith(QStringLiteral("Could not play video: ")))
        << s.statusMessage()->toStdString();
    EXPECT_TRUE(s.videoSession()->errorText());
}

TEST_F(Playback, ResumingAVideoOpensItPausedAtTheSavedPosition) {
    const QString movie = makeVideo(f, QStringLiteral("resume.mkv"));
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg could not make a test video";
    const Track video = f.localTrack(QStringLiteral("v"), movie, QStringLiteral("video"));
    const Track song = f.localTrack(QStringLiteral("a"), wav(QStringLiteral("a.wav")));
    inside(s).replaceTracks({song, video});
    // The snapshot includes an id the library lacks. Resume still finds the video, since the saved
    // track itself is present.
    PlaybackSnapshot saved;
    saved.trackId = QStringLiteral("v");
    saved.positionMs = 1500;
    saved.queue = {QStringLiteral("v"), QStringLiteral("gone")};
    s.setLastPlayback(saved);

    // With autoplay off, the video opens paused. Its position must land within 0.2 s of the saved
    // 1500 ms.
    runTask(s.resumeLastPlayback(/*autoplay=*/false));
    VideoSession& session = *s.videoSession();
    ASSERT_TRUE(session.track());
    EXPECT_EQ(session.track()->id(), QStringLiteral("v"));
    const bool paused = QTest::qWaitFor([&] { return !session.isPlaying(); }, 3000);
    EXPECT_TRUE(paused);
    EXPECT_NEAR(std::chrono::duration<double>(session.position()).count(), 1.5, 0.2);
    EXPECT_FALSE(f.handler->playbackState().playing); // the media session shows it paused

    // Without a saved track, or one this library lacks, nothing happens.
    saved.trackId = QStringLiteral("unknown");
    s.setLastPlayback(saved);
    // An unchanged generation shows that no play request was started for a track the library does
    // not hold.
    const int before = s.playGeneration();
    runTask(s.resumeLastPlayback(true));
    EXPECT_EQ(s.playGeneration(), before);
}
