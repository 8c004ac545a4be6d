// What the device keeps when something goes wrong around the session: network drops,
// keychain failures, sign-outs that overtake work in flight, refused sign-ins.
// Against the real account server; keychain failures the real daemon cannot be made to
// give come from the in-memory store.

#include "StateFixture.h"

#include "core/ErrorReporter.h"
#include "core/Errors.h"
#include "support/LocalAccountServer.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("correct horse");
const QString kExpired = QStringLiteral("Session expired — please sign in again");

class SessionSafety : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
        f = std::make_unique<StateFixture>(server.baseUrl());
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(kEmail, kPassword, QStringLiteral("Ada"), QStringLiteral("laptop")));
        std::vector<Track> tracks;
        for (int i = 0; i < 100; ++i) {
            tracks.push_back(makeTrack(
                QStringLiteral(R"({"id":"t%1","title":"T%1","sourceType":"gdrive","remoteId":"g%1"})")
                    .arg(i, 3, 10, QLatin1Char('0'))
                    .toStdString()));
        }
        runTask(client.upsertTracks(tracks));
    }

    QByteArray cacheText() const {
        QFile file(f->cachePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Everything a sign-out or an expired session would wipe is still here.
    void expectNothingWiped() {
        AppState& s = *f->state;
        EXPECT_TRUE(s.session());
        EXPECT_EQ(s.tracks()->size(), 101u);
        EXPECT_TRUE(f->secure.entries.contains(QStringLiteral("refreshToken")));
        EXPECT_EQ(f->prefs->text(QStringLiteral("eqPreset")), QStringLiteral("Rock"));
        EXPECT_TRUE(f->prefs->text(QStringLiteral("lastSyncAt")));
        EXPECT_TRUE(QFile::exists(f->cachePath()));
    }

    LocalAccountServer server;
    std::unique_ptr<StateFixture> f;
};

} // namespace

TEST_F(SessionSafety, ANetworkDropDuringARefreshKeepsTheSessionAndEverythingStored) {
    // The server is reachable for the first call and the connection is gone for the
    // refresh that its 401 asks for.
    auto callsLeft = std::make_shared<int>(-1); // negative: no drop
    const QString base = server.baseUrl();
    f->rebuildWith([base, callsLeft] {
        if (*callsLeft == 0) {
            return QStringLiteral("http://127.0.0.1:9");
        }
        --*callsLeft;
        return base;
    });
    AppState& s = *f->state;
    runTask(s.login(kEmail, kPassword));
    f->prefs->setText(QStringLiteral("eqPreset"), QStringLiteral("Rock"));
    f->api->setTokens(QStringLiteral("stale-access"), f->api->refreshToken());
    *callsLeft = 1;
    EXPECT_THROW(runTask(s.toggleFavorite(QStringLiteral("t001"))), NetworkError);
    EXPECT_NE(s.statusMessage(), kExpired);
    EXPECT_FALSE(s.busy());
    expectNothingWiped();

    // Once the network is back, the same session goes on.
    *callsLeft = -1;
    runTask(s.syncLibrary());
    EXPECT_TRUE(s.session());
}

TEST_F(SessionSafety, AKeychainThatRefusesTheSessionLeavesNothingHalfSignedIn) {
    f->secure.refusal = "Keychain error: the collection is locked";
    f->secure.refusedKeys = {QStringLiteral("refreshToken")};
    AppState& s = *f->state;
    EXPECT_ANY_THROW(runTask(s.login(kEmail, kPassword)));
    EXPECT_FALSE(s.session());
    EXPECT_FALSE(s.busy());
    EXPECT_FALSE(f->api->accessToken());
    EXPECT_FALSE(f->api->refreshToken());
    EXPECT_TRUE(f->secure.entries.isEmpty()); // the first token is taken back
    EXPECT_FALSE(f->prefs->text(QStringLiteral("userId")));
    ASSERT_TRUE(s.statusMessage());
    EXPECT_TRUE(s.statusMessage()->contains(QStringLiteral("system keychain")))
        << s.statusMessage()->toStdString();
    EXPECT_TRUE(s.tracks()->empty()); // no library of an account that is not signed in
}

TEST_F(SessionSafety, StartUpWithAFailingKeychainShowsTheSignInScreenWithAReason) {
    runTask(f->state->login(kEmail, kPassword));
    struct Case {
        const char* name;
        bool unavailable;
        bool hangs;
        std::optional<std::string> refusal;
        QString status;
    };
    const Case cases[] = {
        {"no keychain", true, false, std::nullopt,
         QStringLiteral("No system keychain is available, so you stay signed out.")},
        {"locked", false, false, "Keychain error: the collection is locked",
         QStringLiteral("The system keychain is locked or refused access, so you stay signed out.")},
        {"never answers", false, true, std::nullopt,
         QStringLiteral("The system keychain did not answer, so you stay signed out.")},
    };
    for (const Case& c : cases) {
        f->rebuild(server.baseUrl());
        f->state->setSecureStoreTimeLimit(std::chrono::milliseconds(300));
        f->secure.unavailable = c.unavailable;
        f->secure.hangs = c.hangs;
        f->secure.refusal = c.refusal;
        AppState& s = *f->state;
        EXPECT_NO_THROW(runTask(s.bootstrap())) << c.name;
        EXPECT_TRUE(s.ready()) << c.name;
        EXPECT_FALSE(s.session()) << c.name;
        EXPECT_EQ(s.statusMessage(), c.status) << c.name;
        EXPECT_EQ(s.tracks()->size(), 101u) << c.name; // the cached library still shows
        f->secure.unavailable = false;
        f->secure.hangs = false;
        f->secure.refusal.reset();
    }
}

TEST_F(SessionSafety, ASignOutStopsThePendingCacheWrite) {
    AppState& s = *f->state;
    runTask(s.login(kEmail, kPassword));
    s.setPersistDelays(std::chrono::milliseconds(30), std::chrono::milliseconds(30));
    std::vector<Track> fewer(s.tracks()->begin(), s.tracks()->begin() + 10);
    inside(s).replaceTracks(fewer); // schedules a write
    runTask(inside(s).clearLocalSession());
    EXPECT_FALSE(QFile::exists(f->cachePath()));
    // Nothing is expected to happen here, so there is no condition to wait for: give the
    // stopped timer ten times its delay to prove it stays quiet.
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(f->cachePath())) << cacheText().left(80).toStdString();
}

TEST_F(SessionSafety, ASignOutWinsOverACacheEncodeAlreadyRunning) {
    AppState& s = *f->state;
    runTask(s.login(kEmail, kPassword));
    // Long enough that the worker is still encoding when the sign-out comes.
    std::vector<Track> many;
    for (int i = 0; i < 20000; ++i) {
        many.push_back(makeTrack(QStringLiteral(R"({"id":"m%1","title":"M%1"})").arg(i).toStdString()));
    }
    inside(s).replaceTracks(std::move(many), false);
    QCoro::Task<> writing = inside(s).persistLibraryNow();
    runTask(inside(s).clearLocalSession());
    runTask(std::move(writing));
    EXPECT_FALSE(QFile::exists(f->cachePath())) << cacheText().left(80).toStdString();
}

TEST_F(SessionSafety, ASignOutWinsOverASyncWaitingForItsDelta) {
    AppState& s = *f->state;
    runTask(s.login(kEmail, kPassword));
    QCoro::Task<> syncing = s.syncLibrary(true); // the delta request is on its way
    runTask(inside(s).clearLocalSession());
    runTask(std::move(syncing));
    EXPECT_TRUE(s.tracks()->empty());
    EXPECT_FALSE(s.lastSyncAt());
    EXPECT_TRUE(s.playlists().empty());
    EXPECT_FALSE(f->prefs->text(QStringLiteral("lastSyncAt")));
    EXPECT_FALSE(QFile::exists(f->cachePath()));
}

TEST_F(SessionSafety, DeletingTheWholeLibraryEmptiesTheCacheFile) {
    AppState& s = *f->state;
    runTask(s.login(kEmail, kPassword));
    s.setPersistDelays(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
    ASSERT_EQ(runTask(LibraryCache(f->cachePath()).load()).size(), 101u);
    runTask(s.deleteTracks(idsOf(*s.tracks()), false));
    EXPECT_TRUE(s.tracks()->empty());
    const bool emptied = QTest::qWaitFor(
        [&] { return QFile::exists(f->cachePath()) && runTask(LibraryCache(f->cachePath()).load()).empty(); },
        10000);
    ASSERT_TRUE(emptied) << cacheText().left(80).toStdString();
    // An offline start finds the empty library, not the deleted tracks.
    f->rebuild(QStringLiteral("http://127.0.0.1:9"));
    runTask(f->state->bootstrap());
    EXPECT_TRUE(idsOf(*f->state->tracks()).filter(QStringLiteral("t0")).isEmpty());
}

TEST_F(SessionSafety, AWrongPasswordIsNotReportedAsAnError) {
    // Other test programs running beside this one write to the same log: only what
    // names this test's failures counts.
    QFile log(ErrorReporter::logFilePath());
    const qint64 before = log.exists() ? log.size() : 0;
    const auto addedSince = [&] {
        QFile file(ErrorReporter::logFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            return QString();
        }
        file.seek(before);
        return QString::fromUtf8(file.readAll());
    };
    AppState& s = *f->state;
    EXPECT_THROW(runTask(s.login(kEmail, QStringLiteral("wrong password"))), ApiException);
    ASSERT_TRUE(s.statusMessage());
    const QString refusal = *s.statusMessage();
    EXPECT_FALSE(refusal.isEmpty());
    EXPECT_FALSE(addedSince().contains(refusal));
    // A failure that is the program's own still is.
    f->secure.refusal = "Keychain error: denied";
    EXPECT_ANY_THROW(runTask(s.login(kEmail, kPassword)));
    EXPECT_TRUE(addedSince().contains(QStringLiteral("Keychain error: denied")));
}
