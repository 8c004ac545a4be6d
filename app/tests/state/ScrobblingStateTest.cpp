// The state's side of Last.fm: the scrobbler restored at start-up, the playback hooks,
// a refused session reported in the status line, connect and unlink, and sign-out.

#include "state/StateFixture.h"

#include "playback/CastController.h"
#include "playback/LastFmScrobbler.h"
#include "support/FakeLastFm.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class ScrobblingState : public ::testing::Test {
protected:
    FakeLastFm lastfm;
    StateFixture f;
    AppState& s = *f.state;
    QNetworkAccessManager browser;

    void SetUp() override {
        LastFmScrobbler::Options o;
        o.endpoints = lastfm.endpoints();
        o.credentials = lastfm.credentials();
        o.allowLoopbackHttp = true;
        o.queuePath = f.dir.filePath(QStringLiteral("lastfm_scrobbles.json"));
        // The short poll interval lets a connect notice the granted access within a few tens of
        // milliseconds. The hour-long retry delay lies far beyond any wait in these tests.
        o.connectPollInterval = 30ms;
        o.retryDelay = 1h;
        // The user allows access as soon as the page opens.
        o.openBrowser = [this](const QUrl& url) {
            // Fetching the page stands in for the user allowing access. The reply deletes itself
            // when it finishes, and returning true reports that the page opened.
            QNetworkReply* r = browser.get(QNetworkRequest(url));
            QObject::connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
            return true;
        };
        // The scrobbler is built on the fixture's own secure store and preferences, so the tests
        // can check `f.secure` for `lastfmSessionKey`.
        s.setScrobbler(std::make_unique<LastFmScrobbler>(f.secure, *f.prefs, o));
    }

    // The track has a 200000 ms (200 s) duration and a local source, so it needs no cloud.
    Track track() const {
        return makeTrack(R"({"id":"t1","title":"Song","artist":"Band","sourceType":"local_import",
                             "durationMs":200000})");
    }
};

} // namespace

// A stored session key and username let bootstrap restore a connected scrobbler before any
// playback hook runs.
TEST_F(ScrobblingState, ARefusedSessionDisconnectsWithAStatusText) {
    f.secure.entries.insert(QStringLiteral("lastfmSessionKey"), lastfm.addSession());
    f.prefs->setText(QStringLiteral("lastfmUsername"), QStringLiteral("rj"));
    runTask(s.bootstrap());
    ASSERT_TRUE(s.scrobbler().isConnected());

    inside(s).onTrackStarted(track());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastfm.nowPlaying().size() == 1; }, 5000));
    EXPECT_EQ(lastfm.nowPlaying()[0].track, QStringLiteral("Song"));
    // A now-playing the service accepts leaves the status line empty.
    EXPECT_FALSE(s.statusMessage());

    lastfm.revokeSessions();
    inside(s).onTrackStarted(track());
    // The refusal comes back asynchronously, so the test waits for the status rather than checking
    // it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.statusMessage().has_value(); }, 5000));
    EXPECT_EQ(s.statusMessage(),
              QStringLiteral("Last.fm no longer accepts this connection — connect Last.fm again"));
    EXPECT_FALSE(s.scrobbler().isConnected());
    EXPECT_FALSE(f.secure.entries.contains(QStringLiteral("lastfmSessionKey")));
}

TEST_F(ScrobblingState, ConnectAndUnlinkGoThroughTheStateWithTheirTexts) {
    runTask(s.bootstrap());
    EXPECT_FALSE(s.scrobbler().isConnected());
    runTask(s.connectLastFm());
    EXPECT_TRUE(s.scrobbler().isConnected());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Connected Last.fm as rj"));
    EXPECT_FALSE(s.busy());

    runTask(s.disconnectLastFm());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Disconnected Last.fm"));
    EXPECT_FALSE(s.scrobbler().isConnected());
    EXPECT_FALSE(f.secure.entries.contains(QStringLiteral("lastfmSessionKey")));
    EXPECT_FALSE(f.prefs->text(QStringLiteral("lastfmUsername")));

    // A refused connect reaches the status line like any failed operation.
    lastfm.failWith = 26;
    // The scripted error is thrown to the caller and also shown as the status text. `connecting()`
    // returning false means the failure ended the attempt.
    EXPECT_THROW(runTask(s.connectLastFm()), LastFmError);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Scripted failure 26"));
    EXPECT_FALSE(s.scrobbler().connecting());
}

TEST_F(ScrobblingState, SigningOutForgetsTheLastFmConnection) {
    f.secure.entries.insert(QStringLiteral("lastfmSessionKey"), lastfm.addSession());
    runTask(s.bootstrap());
    ASSERT_TRUE(s.scrobbler().isConnected());
    runTask(s.logout());
    EXPECT_FALSE(s.scrobbler().isConnected());
    EXPECT_FALSE(f.secure.entries.contains(QStringLiteral("lastfmSessionKey")));
}

TEST_F(ScrobblingState, CastingIsNotLinkedOnThisDesktop) {
    runTask(s.refreshCast());
    EXPECT_FALSE(s.castController().chromecastAvailable());
    EXPECT_FALSE(s.castController().airplayAvailable());
    EXPECT_EQ(s.castController().statusText(), QStringLiteral("Cast SDK not linked on this build"));
    try {
        runTask(s.castTrack(track()));
        FAIL() << "cast succeeded without a bridge";
    } catch (const std::exception& e) {
        EXPECT_EQ(errorText(e), CastController::kNoUrlText) << "a track without a path has nothing to cast";
    }
    const Track local = makeTrack(R"({"id":"t2","title":"Here","sourceType":"local_import",
                                      "pathOrUri":"/music/here.mp3"})");
    try {
        runTask(s.castTrack(local));
        FAIL() << "cast succeeded without a bridge";
    } catch (const std::exception& e) {
        EXPECT_EQ(errorText(e),
                  QStringLiteral("Cast SDK not linked on this build. Use system AirPlay route on "
                                 "iOS/macOS, or install Google Cast on Android."));
    }
}
