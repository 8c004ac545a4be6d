// The scrobbler against a loopback Last.fm that checks signatures like the service:
// the rules of a play that counts, signing, the connect flow in the "browser", the queue
// of plays that could not be sent, and a session the service no longer accepts.

#include "playback/LastFmScrobbler.h"

#include "core/Errors.h"
#include "platform/PreferencesStore.h"
#include "support/AsyncTest.h"
#include "support/FakeLastFm.h"
#include "support/MemorySecureStore.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <boost/json.hpp>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Builds the track from JSON so that optional fields can be left out entirely. The title doubles
// as the id, artist and album default to fixed values, and there is no duration by default.
Track song(const QString& title, std::optional<qint64> durationMs = std::nullopt,
           std::optional<QString> artist = QStringLiteral("The Band"),
           std::optional<QString> album = QStringLiteral("First Album")) {
    boost::json::object o{
        {"id", title.toStdString()}, {"title", title.toStdString()}, {"sourceType", "local_import"}};
    if (durationMs) {
        o["durationMs"] = *durationMs;
    }
    if (artist) {
        o["artist"] = artist->toStdString();
    }
    if (album) {
        o["album"] = album->toStdString();
    }
    return Track::fromJson(o);
}

// The fixture holds a loopback fake Last.fm, an in-memory secure store and an ini preferences file
// in a temporary directory. The scrobbler reads the clock through Options, so a test moves time by
// assigning now.
class Scrobbling : public ::testing::Test {
protected:
    FakeLastFm lastfm;
    QTemporaryDir dir;
    MemorySecureStore secure;
    std::unique_ptr<PreferencesStore> prefs = makeSettingsStore(dir.filePath(QStringLiteral("prefs.ini")));
    // A fixed instant lets assertions compute timestamps exactly from now.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    QList<QUrl> opened;
    // The user in the browser: allows access once the program has asked for the session.
    bool userAllows = true;
    // When false, openBrowser reports failure and no allowance follows.
    bool browserOpens = true;
    // A separate network manager plays the browser, so its request to the authorisation page does
    // not go through the scrobbler's client.
    QNetworkAccessManager browserNetwork;
    std::unique_ptr<LastFmScrobbler> scrobbler;

    // Short retry, poll and connect limits keep the waiting tests fast. allowLoopbackHttp lets the
    // client talk to the plain-HTTP fake server.
    LastFmScrobbler::Options options() {
        LastFmScrobbler::Options o;
        o.endpoints = lastfm.endpoints();
        o.credentials = lastfm.credentials();
        o.allowLoopbackHttp = true;
        o.queuePath = dir.filePath(QStringLiteral("lastfm_scrobbles.json"));
        o.now = [this] { return now; };
        o.retryDelay = 50ms;
        o.maxRetryDelay = 200ms;
        o.connectPollInterval = 30ms;
        o.connectLimit = 3s;
        // Records every URL the scrobbler opens. The return value tells the scrobbler whether a
        // browser opened.
        o.openBrowser = [this](const QUrl& url) {
            opened << url;
            if (browserOpens && userAllows) {
                allowAfterFirstPoll(url);
            }
            return browserOpens;
        };
        return o;
    }

    // Opens the authorisation URL only after the fake has seen an auth.getSession call. The first
    // poll is therefore refused and the scrobbler must poll again, as the connect test checks.
    void allowAfterFirstPoll(const QUrl& url) {
        // The connection is heap-allocated so the lambda can disconnect itself. It is deleted by
        // the first call that finds auth.getSession among the methods.
        auto* connection = new QMetaObject::Connection;
        *connection = QObject::connect(
            &lastfm.http(), &FakeHttpServer::requestReceived, &lastfm.http(), [this, url, connection] {
                if (!lastfm.methods().contains(QStringLiteral("auth.getSession"))) {
                    return;
                }
                QObject::disconnect(*connection);
                delete connection;
                // The reply deletes itself once finished; its content is never read.
                QNetworkReply* r = browserNetwork.get(QNetworkRequest(url));
                QObject::connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
            });
    }

    // Assigning destroys the previous scrobbler, so a reference returned by an earlier make() must
    // not be used afterwards.
    LastFmScrobbler& make(LastFmScrobbler::Options o) {
        scrobbler = std::make_unique<LastFmScrobbler>(secure, *prefs, std::move(o));
        return *scrobbler;
    }
    LastFmScrobbler& make() { return make(options()); }

    // A scrobbler holding a session the service accepts, as after an earlier connect.
    LastFmScrobbler& connected() {
        // The session key goes to the secure store and the username to the preferences, where a
        // connect leaves them. restore() must run before the scrobbler counts as connected.
        secure.entries.insert(LastFmScrobbler::kSessionKey, lastfm.addSession());
        prefs->setText(LastFmScrobbler::kUsernameKey, lastfm.userName);
        LastFmScrobbler& s = make();
        runTask(s.restore());
        EXPECT_TRUE(s.isConnected());
        return s;
    }
};

} // namespace

// The parameters are given unsorted, so the expected hex values match only if signature sorts them
// itself before appending the secret.
TEST(LastFmSignature, IsTheMd5OfSortedNamesAndValuesThenTheSecret) {
    // Values computed outside the program (Python's hashlib) from the documented rule.
    EXPECT_EQ(LastFmClient::signature({{"token", "yyyyyy"},
                                       {"method", "auth.getSession"},
                                       {"format", "json"},
                                       {"api_key", "xxxxxxxxxx"}},
                                      QStringLiteral("ilovecher")),
              QStringLiteral("b87d61da3cda91a8b6746c4aef55d6f8"));
    // Reserved URL characters and a non-ASCII value are included so that the signature covers text
    // that needs escaping on the wire.
    EXPECT_EQ(LastFmClient::signature({{"track[0]", "Ace + Spades & Co"},
                                       {"method", "track.scrobble"},
                                       {"callback", "cb"},
                                       {"artist[0]", QStringLiteral("Motörhead")},
                                       {"api_key", "k"}},
                                      QStringLiteral("s")),
              QStringLiteral("ba7d2800ef0e8a8cdb394a60bb838b30"));
}

// Sends a now-playing update whose title and artist need escaping, then checks the fake counted no
// bad signature. A client with a wrong secret gets error 13, which is not marked temporary.
TEST_F(Scrobbling, EveryCallIsSignedSoTheServiceAcceptsItAndAWrongSecretIsRefused) {
    LastFmScrobbler& s = connected();
    // Characters that form encoding and signing must agree on.
    runTask(s.updateNowPlaying(song(QStringLiteral("Ace + Spades & Co = 100%"), std::nullopt,
                                    QStringLiteral("Motörhead"), std::nullopt)));
    ASSERT_EQ(lastfm.nowPlaying().size(), 1);
    EXPECT_EQ(lastfm.nowPlaying()[0].track, QStringLiteral("Ace + Spades & Co = 100%"));
    EXPECT_EQ(lastfm.nowPlaying()[0].artist, QStringLiteral("Motörhead"));
    EXPECT_EQ(lastfm.badSignatures(), 0);

    QNetworkAccessManager network;
    LastFmClient wrong(network, lastfm.endpoints(), {lastfm.apiKey, QStringLiteral("not-the-secret")}, true);
    try {
        runTask(wrong.getToken());
        FAIL() << "a call signed with the wrong secret was accepted";
    } catch (const LastFmError& e) {
        EXPECT_EQ(e.code(), 13);
        EXPECT_FALSE(e.temporary());
    }
    EXPECT_EQ(lastfm.badSignatures(), 1);
}

// Each case checks counts() directly, then checks that scrobble() sends exactly when the play
// counts, with the start set playedSeconds before now.
TEST_F(Scrobbling, PlaysCountByTheThirtySecondHalfAndFourMinuteRules) {
    struct Case {
        const char* name;
        std::optional<qint64> durationMs;
        int playedSeconds;
        bool counts;
    };
    // A play counts once it reaches half the duration, rounded up to whole seconds, but never less
    // than 30 s and never more than 240 s. For example, 181 s needs 91, 600 s needs 240, and a 50
    // s track still needs 30. Without a duration only the 30 s applies.
    const Case cases[] = {
        {"10-minute track, 4 minutes", 600'000, 240, true},
        {"10-minute track, 3:59", 600'000, 239, false},
        {"3-minute track, 80 s (below half)", 180'000, 80, false},
        {"3-minute track, 90 s (half)", 180'000, 90, true},
        {"no duration, 30 s", std::nullopt, 30, true},
        {"no duration, 29 s", std::nullopt, 29, false},
        {"duration below a second, 30 s", 900, 30, true},
        {"181 s track: half rounds up to 91, 90 s", 181'000, 90, false},
        {"181 s track, 91 s", 181'000, 91, true},
        {"50 s track, 29 s (half, but under 30 s)", 50'000, 29, false},
        {"50 s track, 30 s", 50'000, 30, true},
    };
    LastFmScrobbler& s = connected();
    int expectedBatches = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(LastFmScrobbler::counts(std::chrono::seconds(c.playedSeconds), c.durationMs), c.counts)
            << c.name;
        // The start lies exactly playedSeconds before now, so counts() and the sent timestamp see
        // the same played length.
        const QDateTime startedAt = now.addSecs(-c.playedSeconds);
        runTask(s.scrobble(song(QString::fromUtf8(c.name), c.durationMs), startedAt));
        expectedBatches += c.counts ? 1 : 0;
        ASSERT_EQ(lastfm.batches().size(), expectedBatches) << c.name;
        if (c.counts) {
            const FakeLastFm::Scrobble sent = lastfm.batches().last().at(0);
            EXPECT_EQ(sent.track, QString::fromUtf8(c.name));
            EXPECT_EQ(sent.artist, QStringLiteral("The Band"));
            EXPECT_EQ(sent.album, QStringLiteral("First Album"));
            EXPECT_EQ(sent.timestamp, startedAt.toSecsSinceEpoch()) << "the time the play started";
        }
    }
    // Each counting play went out at once, and plays that do not count are never queued.
    EXPECT_EQ(s.pendingCount(), 0u);
}

// Without a restored session nothing reaches the fake at all, and a scrobble is dropped rather
// than queued.
TEST_F(Scrobbling, NowPlayingSendsTheTrackAndNothingGoesOutWhileNotConnected) {
    LastFmScrobbler& idle = make();
    runTask(idle.restore());
    EXPECT_FALSE(idle.isConnected());
    runTask(idle.updateNowPlaying(song(QStringLiteral("Quiet"))));
    runTask(idle.scrobble(song(QStringLiteral("Quiet")), now.addSecs(-300)));
    EXPECT_TRUE(lastfm.http().requests().isEmpty());
    EXPECT_EQ(idle.pendingCount(), 0u);

    LastFmScrobbler& s = connected();
    runTask(
        s.updateNowPlaying(song(QStringLiteral("Loud"), 200'000, QStringLiteral("The Band"), std::nullopt)));
    ASSERT_EQ(lastfm.nowPlaying().size(), 1);
    EXPECT_EQ(lastfm.nowPlaying()[0].artist, QStringLiteral("The Band"));
    EXPECT_EQ(lastfm.nowPlaying()[0].track, QStringLiteral("Loud"));
    EXPECT_EQ(lastfm.nowPlaying()[0].album, std::nullopt) << "no album field without an album";

    // Error 16 makes the fake refuse the call, and updateNowPlaying reports it by throwing
    // LastFmError.
    lastfm.failWith = 16;
    EXPECT_THROW(runTask(s.updateNowPlaying(song(QStringLiteral("Loud")))), LastFmError)
        << "the caller hears of it; the state's hook ignores it";
}

// Last.fm files a play under whatever artist it is given: a placeholder would fill the
// user's history with plays of an artist called "Unknown".
TEST_F(Scrobbling, PlaysWithoutARealArtistAreNeitherAnnouncedNorScrobbled) {
    // Both now playing and scrobble run for each artist. Blank or whitespace artists and variants
    // of "unknown", ignoring case, spacing and brackets, are dropped. Names that only contain the
    // word still go out.
    LastFmScrobbler& s = connected();
    struct Case {
        std::optional<QString> artist;
        bool sent;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral("   "), false},
        {QStringLiteral("Unknown"), false},
        {QStringLiteral("unknown"), false},
        {QStringLiteral("Unknown artist"), false},
        {QStringLiteral(" Unknown  Artist "), false},
        {QStringLiteral("[unknown]"), false},
        {QStringLiteral("The Unknowns"), true},
        {QStringLiteral("Unknown Mortal Orchestra"), true},
    };
    for (const Case& c : cases) {
        // value_or gives a printable name for failure output only.
        const QString name = c.artist.value_or(QStringLiteral("(none)"));
        const int announced = int(lastfm.nowPlaying().size());
        const int batches = int(lastfm.batches().size());
        runTask(s.updateNowPlaying(song(QStringLiteral("Song"), 200'000, c.artist)));
        // 150 s of a 200 s track passes the half rule, so only the artist decides whether the play
        // is sent.
        runTask(s.scrobble(song(QStringLiteral("Song"), 200'000, c.artist), now.addSecs(-150)));
        EXPECT_EQ(int(lastfm.nowPlaying().size()), announced + (c.sent ? 1 : 0)) << name.toStdString();
        EXPECT_EQ(int(lastfm.batches().size()), batches + (c.sent ? 1 : 0)) << name.toStdString();
        EXPECT_EQ(s.pendingCount(), 0u) << name.toStdString() << ": nothing waits either";
        if (c.sent) {
            EXPECT_EQ(lastfm.batches().last().at(0).artist, *c.artist);
        }
    }
}

// A session Last.fm turned away leaves its plays waiting; they were made by that account
// and go to it alone, never to another account connected on this device meanwhile.
TEST_F(Scrobbling, WaitingPlaysGoOnlyToTheAccountThatMadeThem) {
    LastFmScrobbler& s = connected(); // as "rj"
    // After revocation the next scrobble is refused as a rejected session. The play is queued and
    // the scrobbler disconnects.
    lastfm.revokeSessions();
    runTask(s.scrobble(song(QStringLiteral("Made by rj")), now.addSecs(-120)));
    ASSERT_FALSE(s.isConnected());
    ASSERT_EQ(s.pendingCount(), 1u);

    // The fake now issues sessions for kim, so connecting makes kim the account.
    lastfm.userName = QStringLiteral("kim");
    runTask(s.connectAccount());
    EXPECT_EQ(s.username(), QStringLiteral("kim"));
    runTask(s.scrobble(song(QStringLiteral("Made by kim")), now.addSecs(-120)));
    ASSERT_EQ(lastfm.batches().size(), 1);
    // Only kim's own play is sent; rj's stays queued under rj.
    EXPECT_EQ(lastfm.batchUsers(), QStringList{QStringLiteral("kim")});
    ASSERT_EQ(lastfm.batches()[0].size(), 1);
    EXPECT_EQ(lastfm.batches()[0][0].track, QStringLiteral("Made by kim"));
    EXPECT_EQ(s.pendingCount(), 1u) << "rj's play waits for rj";

    // They survive a restart with their account, and go out once rj is back.
    scrobbler.reset();
    LastFmScrobbler& later = make();
    runTask(later.restore());
    EXPECT_EQ(later.pendingCount(), 1u);
    lastfm.userName = QStringLiteral("RJ"); // Last.fm user names ignore case
    runTask(later.connectAccount());
    // The waiting play goes out by itself after the connect, without another scrobble call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return later.pendingCount() == 0; }, 5000));
    ASSERT_EQ(lastfm.batches().size(), 2);
    EXPECT_EQ(lastfm.batchUsers().last(), QStringLiteral("RJ"));
    EXPECT_EQ(lastfm.batches()[1][0].track, QStringLiteral("Made by rj"));
}

// A queue file written before plays named their account: its plays were made by the
// account connected when it is read; with none connected nobody can tell, and they go.
TEST_F(Scrobbling, PlaysQueuedBeforeTheyNamedTheirAccountBelongToTheAccountConnectedWhenRead) {
    // These version 1 entries carry no account field. The raw strings are the queue file exactly
    // as it is written to disk.
    const QByteArray old =
        R"({"version":1,"scrobbles":[)"
        R"({"artist":"The Band","track":"Old one","album":null,"timestamp":1699990000},)"
        R"({"artist":"Unknown","track":"Placeholder","album":null,"timestamp":1699990100}]})";
    const QString path = dir.filePath(QStringLiteral("lastfm_scrobbles.json"));
    // The same file is read once with an account connected and once with none.
    for (const bool connectedWhenRead : {true, false}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
        file.close();
        // Clearing both stores makes each round begin with no account.
        secure.entries.clear();
        prefs->remove(LastFmScrobbler::kUsernameKey);
        const int before = int(lastfm.batches().size());
        if (connectedWhenRead) {
            connected();
            // Restore assigns the old entries to the connected user. The placeholder-artist entry
            // is dropped, so one batch of one play arrives.
            ASSERT_TRUE(QTest::qWaitFor([&] { return scrobbler->pendingCount() == 0; }, 5000));
            ASSERT_EQ(int(lastfm.batches().size()), before + 1);
            EXPECT_EQ(lastfm.batchUsers().last(), lastfm.userName);
            ASSERT_EQ(lastfm.batches().last().size(), 1) << "the placeholder play is not sent";
            EXPECT_EQ(lastfm.batches().last()[0].track, QStringLiteral("Old one"));
        } else {
            LastFmScrobbler& idle = make();
            runTask(idle.restore());
            EXPECT_EQ(idle.pendingCount(), 0u) << "nothing left for whoever connects next";
            // Reading the file directly shows the unowned entries were removed from disk, not only
            // from memory.
            ScrobbleQueue file(path);
            file.load();
            EXPECT_TRUE(file.empty());
        }
    }
}

// Connect gets a token, opens the authorisation page with api_key and token, and polls
// auth.getSession until the fake accepts. It then stores the session key in the secure store and
// the username in the preferences.
TEST_F(Scrobbling, ConnectFlowOpensTheAuthorisationPageAndKeepsTheSession) {
    LastFmScrobbler& s = make();
    runTask(s.restore());
    QSignalSpy changes(&s, &LastFmScrobbler::changed);
    runTask(s.connectAccount());

    ASSERT_EQ(opened.size(), 1);
    const QUrlQuery query(opened[0]);
    EXPECT_EQ(opened[0].path(), QStringLiteral("/api/auth/"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("api_key")), lastfm.apiKey);
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("token")).startsWith(QStringLiteral("token-")));
    EXPECT_GE(lastfm.methods().count(QStringLiteral("auth.getSession")), 2)
        << "asked again after the service said the token was not allowed yet";
    EXPECT_TRUE(s.isConnected());
    EXPECT_FALSE(s.connecting());
    EXPECT_EQ(s.username(), lastfm.userName);
    EXPECT_EQ(prefs->text(LastFmScrobbler::kUsernameKey), lastfm.userName);
    ASSERT_TRUE(secure.entries.contains(LastFmScrobbler::kSessionKey));
    EXPECT_FALSE(prefs->text(LastFmScrobbler::kSessionKey))
        << "the session key never goes to the plain preferences";
    EXPECT_GE(changes.size(), 2);

    // The stored session is the one the service issued: a scrobble with it is accepted.
    runTask(s.scrobble(song(QStringLiteral("First")), now.addSecs(-60)));
    EXPECT_EQ(lastfm.batches().size(), 1);

    // A later start finds the connection again.
    LastFmScrobbler& again = make();
    runTask(again.restore());
    EXPECT_TRUE(again.isConnected());
    EXPECT_EQ(again.username(), lastfm.userName);
}

// Three ways a connect ends without a session: the user never allows within the 300 ms limit, the
// connect is cancelled during polling, or openBrowser returns false. Each has its own error text
// and leaves nothing stored.
TEST_F(Scrobbling, ConnectFailsClearlyWhenAccessIsNotAllowedCancelledOrNoBrowserOpens) {
    struct Case {
        const char* name;
        bool browserOpens;
        bool userAllows;
        bool cancel;
        const char* text;
    };
    const Case cases[] = {
        {"the user never allows", true, false, false,
         "Last.fm access was not allowed in time — connect again"},
        {"the user cancels", true, false, true, "Connecting Last.fm was cancelled"},
        {"no browser", false, false, false, "The browser could not be opened for Last.fm"},
    };
    for (const Case& c : cases) {
        browserOpens = c.browserOpens;
        userAllows = c.userAllows;
        LastFmScrobbler::Options o = options();
        // A short limit so the case where the user never allows times out quickly.
        o.connectLimit = 300ms;
        LastFmScrobbler& s = make(o);
        runTask(s.restore());
        if (c.cancel) {
            // Cancels as soon as polling for the session begins. Using s as the context object
            // ends the connection when that scrobbler is destroyed.
            QObject::connect(&lastfm.http(), &FakeHttpServer::requestReceived, &s, [&s, this] {
                if (lastfm.methods().contains(QStringLiteral("auth.getSession"))) {
                    s.cancelConnect();
                }
            });
        }
        try {
            // The 5 s allowance stays well above the 300 ms connect limit.
            runTask(s.connectAccount(), 5s);
            ADD_FAILURE() << c.name << ": connected";
        } catch (const std::exception& e) {
            EXPECT_EQ(errorText(e), QString::fromUtf8(c.text)) << c.name;
        }
        EXPECT_FALSE(s.isConnected()) << c.name;
        EXPECT_FALSE(s.connecting()) << c.name;
        EXPECT_FALSE(secure.entries.contains(LastFmScrobbler::kSessionKey)) << c.name;
    }
}

// 120 plays made while the fake answers HTTP 503 are queued on disk. After a restart with the
// service back, they go out oldest first in batches of at most 50: 50, 50 and 20.
TEST_F(Scrobbling, PlaysMadeWhileTheServiceIsDownArriveInOrderedBatchesAfterARestart) {
    LastFmScrobbler& first = connected();
    lastfm.unavailable = true;
    const QDateTime base = now.addDays(-1);
    QList<FakeLastFm::Scrobble> played;
    for (int i = 0; i < 120; ++i) {
        // Each play starts 200 s after the previous one, and the clock is set 100 s into it. That
        // passes half of the 180 s track, which is 90 s, so every play counts.
        const QDateTime startedAt = base.addSecs(i * 200);
        now = startedAt.addSecs(100);
        const QString title = QStringLiteral("Song %1").arg(i);
        runTask(first.scrobble(song(title, 180'000), startedAt));
        played.append(
            {QStringLiteral("The Band"), title, QStringLiteral("First Album"), startedAt.toSecsSinceEpoch()});
    }
    EXPECT_EQ(first.pendingCount(), 120u);
    EXPECT_TRUE(lastfm.batches().isEmpty());
    // The queue is already on disk before the scrobbler is destroyed.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("lastfm_scrobbles.json"))));

    // The program ends while the service is still down, and starts again once it is back.
    scrobbler.reset();
    // The fake recovers before the new instance restores, so restore itself starts sending.
    lastfm.unavailable = false;
    LastFmScrobbler& second = make();
    runTask(second.restore());
    EXPECT_TRUE(second.isConnected());
    // The queue is delivered without any new scrobble call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.pendingCount() == 0; }, 10000));

    ASSERT_EQ(lastfm.batches().size(), 3);
    EXPECT_EQ(lastfm.batches()[0].size(), 50);
    EXPECT_EQ(lastfm.batches()[1].size(), 50);
    EXPECT_EQ(lastfm.batches()[2].size(), 20);
    QList<FakeLastFm::Scrobble> received;
    for (const auto& batch : lastfm.batches()) {
        received += batch;
    }
    ASSERT_EQ(received.size(), played.size());
    for (int i = 0; i < played.size(); ++i) {
        EXPECT_EQ(received[i].track, played[i].track) << i;
        EXPECT_EQ(received[i].timestamp, played[i].timestamp) << i;
        EXPECT_EQ(received[i].album, played[i].album) << i;
    }
    // Nothing is sent twice: the file is empty now.
    LastFmScrobbler& third = make();
    runTask(third.restore());
    EXPECT_EQ(third.pendingCount(), 0u);
}

// Each temporary failure (HTTP 503, or codes 11, 16, 29 and 8) keeps the play queued and the
// session connected. The automatic retry delivers it once the fake recovers.
TEST_F(Scrobbling, TemporaryRefusalsKeepThePlayAndItIsSentWhenTheServiceRecovers) {
    struct Case {
        const char* name;
        std::optional<int> code;
        bool unavailable;
    };
    const Case cases[] = {{"HTTP 503", std::nullopt, true},
                          {"11 service offline", 11, false},
                          {"16 temporarily unavailable", 16, false},
                          {"29 rate limit", 29, false},
                          {"8 operation failed", 8, false}};
    LastFmScrobbler& s = connected();
    for (const Case& c : cases) {
        const int before = int(lastfm.batches().size());
        lastfm.failWith = c.code;
        lastfm.unavailable = c.unavailable;
        runTask(s.scrobble(song(QString::fromUtf8(c.name)), now.addSecs(-120)));
        EXPECT_EQ(s.pendingCount(), 1u) << c.name;
        EXPECT_TRUE(s.isConnected()) << c.name;
        // Reset before waiting so that the retry meets a healthy service.
        lastfm.failWith.reset();
        lastfm.unavailable = false;
        // The retry comes by itself.
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.pendingCount() == 0; }, 5000)) << c.name;
        ASSERT_EQ(lastfm.batches().size(), before + 1) << c.name;
        EXPECT_EQ(lastfm.batches().last().at(0).track, QString::fromUtf8(c.name));
    }
}

TEST_F(Scrobbling, AServiceThatCannotBeReachedKeepsThePlays) {
    secure.entries.insert(LastFmScrobbler::kSessionKey, lastfm.addSession());
    LastFmScrobbler::Options o = options();
    o.endpoints.api = QUrl(QStringLiteral("http://127.0.0.1:1/2.0/")); // nothing listens there
    // An hour-long retryDelay rules out a retry within the test, so the send can only come from
    // the new instance's restore.
    o.retryDelay = 1h;
    LastFmScrobbler& s = make(o);
    runTask(s.restore());
    runTask(s.scrobble(song(QStringLiteral("Offline")), now.addSecs(-120)));
    EXPECT_EQ(s.pendingCount(), 1u);
    scrobbler.reset();
    LastFmScrobbler& later = make();
    runTask(later.restore());
    ASSERT_TRUE(QTest::qWaitFor([&] { return later.pendingCount() == 0; }, 5000));
    ASSERT_EQ(lastfm.batches().size(), 1);
    EXPECT_EQ(lastfm.batches()[0][0].track, QStringLiteral("Offline"));
}

// Revocation turns the next scrobble into a rejected session. sessionRejected carries the message,
// the session key and username are removed from both stores, and the play stays queued until a new
// connect.
TEST_F(Scrobbling, ASessionTheServiceNoLongerAcceptsDisconnectsAndKeepsThePlays) {
    LastFmScrobbler& s = connected();
    QSignalSpy rejected(&s, &LastFmScrobbler::sessionRejected);
    lastfm.revokeSessions();
    runTask(s.scrobble(song(QStringLiteral("Kept")), now.addSecs(-120)));
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected[0][0].toString(),
              QStringLiteral("Last.fm no longer accepts this connection — connect Last.fm again"));
    EXPECT_FALSE(s.isConnected());
    EXPECT_FALSE(s.username());
    EXPECT_FALSE(secure.entries.contains(LastFmScrobbler::kSessionKey));
    EXPECT_FALSE(prefs->text(LastFmScrobbler::kUsernameKey));
    EXPECT_EQ(s.pendingCount(), 1u);

    // Connecting again delivers what waited.
    runTask(s.connectAccount());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.pendingCount() == 0; }, 5000));
    ASSERT_EQ(lastfm.batches().size(), 1);
    EXPECT_EQ(lastfm.batches()[0][0].track, QStringLiteral("Kept"));
}

// A session key found in the plain preferences is moved to the secure store and deleted from the
// preferences. When both stores hold one, the secure key is kept and the plain one is still
// deleted.
TEST_F(Scrobbling, RestoreMovesAPlainSessionKeyIntoTheSecureStore) {
    const QString key = lastfm.addSession();
    prefs->setText(LastFmScrobbler::kSessionKey, key);
    prefs->setText(LastFmScrobbler::kUsernameKey, QStringLiteral("old"));
    LastFmScrobbler& s = make();
    runTask(s.restore());
    EXPECT_EQ(secure.entries.value(LastFmScrobbler::kSessionKey), key);
    EXPECT_FALSE(prefs->text(LastFmScrobbler::kSessionKey));
    EXPECT_TRUE(s.isConnected());
    EXPECT_EQ(s.username(), QStringLiteral("old"));

    // Both places set: the secure one wins and the copy in clear is removed all the same.
    prefs->setText(LastFmScrobbler::kSessionKey, QStringLiteral("stale"));
    LastFmScrobbler& again = make();
    runTask(again.restore());
    EXPECT_EQ(secure.entries.value(LastFmScrobbler::kSessionKey), key);
    EXPECT_FALSE(prefs->text(LastFmScrobbler::kSessionKey));

    // Without a secret the build cannot sign and never counts as connected.
    LastFmScrobbler::Options o = options();
    // An empty secret makes the scrobbler unavailable, even though the session key is still in the
    // secure store.
    o.credentials.secret.clear();
    LastFmScrobbler& unsigned_ = make(o);
    runTask(unsigned_.restore());
    EXPECT_FALSE(unsigned_.isConnected());
    EXPECT_FALSE(unsigned_.available());
}

// Disconnect clears the session, the username and the waiting queue, both in memory and on disk,
// as a fresh restore shows.
TEST_F(Scrobbling, DisconnectForgetsTheAccountAndItsWaitingPlays) {
    LastFmScrobbler& s = connected();
    lastfm.unavailable = true;
    runTask(s.scrobble(song(QStringLiteral("Unsent")), now.addSecs(-120)));
    ASSERT_EQ(s.pendingCount(), 1u);
    runTask(s.disconnect());
    EXPECT_FALSE(s.isConnected());
    EXPECT_FALSE(s.username());
    EXPECT_FALSE(secure.entries.contains(LastFmScrobbler::kSessionKey));
    EXPECT_FALSE(prefs->text(LastFmScrobbler::kUsernameKey));
    EXPECT_EQ(s.pendingCount(), 0u);
    LastFmScrobbler& again = make();
    runTask(again.restore());
    EXPECT_EQ(again.pendingCount(), 0u);
    EXPECT_FALSE(again.isConnected());
}
