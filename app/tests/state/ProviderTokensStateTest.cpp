// The tokens of the cloud sources as the program holds them: nothing of a provider
// survives its disconnect or a sign-out (not even a renewal that was on its way), the
// provider is asked to revoke without the disconnect waiting for it, a window of
// refused streams costs one renewal, a stream carries a provider's token only for that
// provider's tracks, and a large folder fills in a little more at every refresh.

#include "CloudStateFixture.h"

#include "models/SourceTypes.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Provider {
    const char* name;
    QString sourceType;
    QStringList secretKeys;
};

const std::vector<Provider>& renewingProviders() {
    static const std::vector<Provider> list{
        {"Google Drive",
         SourceType::gdrive,
         {QStringLiteral("gdriveAccessToken"), QStringLiteral("gdriveRefreshToken")}},
        {"Dropbox",
         SourceType::dropbox,
         {QStringLiteral("dropboxAccessToken"), QStringLiteral("dropboxRefreshToken")}},
    };
    return list;
}

OAuthSession& sessionOf(AppState& s, const QString& sourceType) {
    return sourceType == SourceType::gdrive ? s.clouds().drive().session() : s.clouds().dropbox().session();
}

FakeHttpServer& httpOf(CloudStandIns& clouds, const QString& sourceType) {
    return sourceType == SourceType::gdrive ? clouds.google.http() : clouds.dropbox.http();
}

bool isTokenRequest(const FakeHttpServer::Request& r) {
    return r.target == "/token" || r.target == "/oauth2/token";
}

} // namespace

TEST(ProviderTokens, ARenewalOnItsWayAtADisconnectOrASignOutLeavesNothingBehind) {
    struct Ending {
        const char* name;
        std::function<QCoro::Task<>(AppState&, const QString&)> run;
    };
    const std::vector<Ending> endings{
        {"disconnect",
         [](AppState& s, const QString& type) { return s.removeCloudFromLibrary(false, true, type); }},
        {"sign-out", [](AppState& s, const QString&) { return s.logout(); }},
    };
    for (const Provider& p : renewingProviders()) {
        for (const Ending& e : endings) {
            const std::string name = std::string(p.name) + ", " + e.name;
            SignedInState w(QStringLiteral("tia@example.com"));
            ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
            CloudStandIns clouds;
            clouds.connect(w.s());
            OAuthSession& session = sessionOf(w.s(), p.sourceType);
            // A first renewal puts the tokens in the keychain, as a running program has them.
            runTask(session.renew());
            for (const QString& key : p.secretKeys) {
                ASSERT_TRUE(w.f.state.secure.entries.contains(key)) << name << " " << key.toStdString();
            }
            FakeHttpServer& http = httpOf(clouds, p.sourceType);
            http.holdWhen(isTokenRequest);
            bool renewed = false;
            const auto renewing = [&]() -> QCoro::Task<> {
                try {
                    // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
                    QCoro::Task<QString> renewal = session.renew();
                    co_await std::move(renewal);
                } catch (const std::exception&) {
                    // Ended under it: the test looks at what is left.
                }
                renewed = true;
            };
            auto inFlight = renewing();
            ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000)) << name;

            runTask(e.run(w.s(), p.sourceType));
            EXPECT_EQ(http.releaseHeld(), 1) << name;
            ASSERT_TRUE(QTest::qWaitFor([&] { return renewed; }, 5000)) << name;

            EXPECT_FALSE(session.accessToken()) << name;
            EXPECT_FALSE(session.refreshToken()) << name;
            for (const QString& key : p.secretKeys) {
                EXPECT_FALSE(w.f.state.secure.entries.contains(key)) << name << " " << key.toStdString();
            }
            EXPECT_FALSE(p.sourceType == SourceType::gdrive ? w.s().cloudConnected(SourceType::gdrive)
                                                            : w.s().cloudConnected(SourceType::dropbox))
                << name;
        }
    }
}

TEST(ProviderTokens, ADisconnectAsksTheProviderToRevokeAndDoesNotWaitForTheAnswer) {
    struct Case {
        const char* name;
        QString sourceType;
        QByteArray revokePath;
    };
    const Case cases[] = {{"Google Drive", SourceType::gdrive, "/revoke"},
                          {"Dropbox", SourceType::dropbox, "/2/auth/token/revoke"}};
    for (const Case& c : cases) {
        SignedInState w(QStringLiteral("rae@example.com"));
        ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
        CloudStandIns clouds;
        clouds.connect(w.s());
        const QString refresh = *sessionOf(w.s(), c.sourceType).refreshToken();
        const QString access = *sessionOf(w.s(), c.sourceType).accessToken();
        FakeHttpServer& http = httpOf(clouds, c.sourceType);
        // The provider takes the request and never answers it.
        http.holdWhen([&c](const FakeHttpServer::Request& r) { return r.target == c.revokePath; });
        runTask(w.s().removeCloudFromLibrary(false, true, c.sourceType));
        ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000)) << c.name;
        // Done while the provider still holds its answer back.
        EXPECT_EQ(http.heldCount(), 1) << c.name;
        EXPECT_FALSE(w.s().busy()) << c.name;
        if (c.sourceType == SourceType::gdrive) {
            EXPECT_EQ(clouds.google.revokedTokens(), QStringList{refresh}) << c.name;
            EXPECT_FALSE(w.s().cloudConnected(SourceType::gdrive));
        } else {
            EXPECT_EQ(clouds.dropbox.revokedTokens(), QStringList{access}) << c.name;
            EXPECT_FALSE(w.s().cloudConnected(SourceType::dropbox));
        }
    }
}

// 1,200 files in one Drive folder, at most 500 a walk: every refresh indexes the next
// ones, and once all are in, a refresh finds nothing new (but does not call the folder empty).
TEST(ProviderTokens, AFolderOfMoreThanFiveHundredFilesFillsInAtEveryRefresh) {
    SignedInState w(QStringLiteral("uma@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    CloudStandIns clouds;
    clouds.connect(w.s());
    clouds.google.addFolder(QStringLiteral("big"), QStringLiteral("root"), QStringLiteral("Big"));
    for (int i = 0; i < 1200; ++i) {
        clouds.google.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("big"),
                              QStringLiteral("song %1.mp3").arg(i, 4, 10, QLatin1Char('0')),
                              QStringLiteral("audio/mpeg"));
    }
    const LinkedFolder folder =
        runTask(w.s().linkCloudFolder(SourceType::gdrive, QStringLiteral("big"), QStringLiteral("Big")));
    EXPECT_EQ(w.s().statusMessage(), QStringLiteral("Indexed 500 from Big"));
    for (const auto& [message, total] :
         std::vector<std::pair<QString, size_t>>{{QStringLiteral("Indexed 500 from Big"), 1000},
                                                 {QStringLiteral("Indexed 200 from Big"), 1200},
                                                 {QStringLiteral("Indexed 0 from Big"), 1200}}) {
        runTask(w.s().refreshLinkedFolder(folder));
        EXPECT_EQ(w.s().statusMessage(), message);
        const std::vector<Track> tracks = tracksOf(w.s(), SourceType::gdrive);
        EXPECT_EQ(tracks.size(), total);
        QSet<QString> ids;
        for (const Track& t : tracks) {
            ids.insert(t.remoteId());
        }
        EXPECT_EQ(size_t(ids.size()), total) << "no file twice";
    }
}

// --- streams ---

namespace {

// A program state with its players, Drive connected to the Google stand-in.
struct DriveStreams {
    FakeGoogle google;
    PlaybackFixture f;

    DriveStreams() {
        auto drive =
            std::make_unique<GoogleDriveSource>(google.clientId, google.endpoints(), google.browser(), true);
        drive->oauth().setRedirectPort(0);
        runTask(drive->signIn());
        f.s().setCloudSource(std::move(drive));
    }
    AppState& s() { return f.s(); }
    QString media(const QString& fileId) { return s().clouds().drive().mediaUrl(fileId); }
};

} // namespace

// The player reopens every stream of its window after the server refused one: the first
// renews the Drive token, the others take it.
TEST(ProviderTokens, AWindowOfRefusedDriveStreamsCostsOneRenewal) {
    DriveStreams d;
    std::vector<Track> queue;
    for (int i = 0; i < 5; ++i) {
        queue.push_back(cloudTrack(QStringLiteral("d%1").arg(i), SourceType::gdrive, std::nullopt));
    }
    runTask(d.s().playTrack(queue[0], queue));
    const int before = d.google.refreshGrants();
    QStringList bearers;
    for (const Track& t : queue) {
        const HeaderMap headers = runTask(d.f.handler->streamHeaders(QUrl(d.media(t.remoteId())), true));
        bearers << headers.value(QStringLiteral("Authorization"));
    }
    EXPECT_EQ(d.google.refreshGrants(), before + 1);
    EXPECT_EQ(bearers, QStringList(5, QStringLiteral("Bearer ") + d.google.lastIssuedAccessToken()));
}

// A link of another provider, or a hosted record, that happens to point at Google's API
// gets no Drive token; a Drive record that points at the account server gets no account
// token. Both ways headers are made: with the tracks handed to the player, and when the
// player asks again for an address of its queue.
TEST(ProviderTokens, AStreamCarriesAProvidersTokenOnlyForThatProvidersTracks) {
    DriveStreams d;
    d.f.state.api->setTokens(QStringLiteral("api-token"), QStringLiteral("refresh"));
    const QString drive = QStringLiteral("Bearer ") + *d.s().clouds().drive().session().accessToken();
    const QString onGoogle = d.media(QStringLiteral("someone-elses-file"));
    const QString onServer = QStringLiteral("http://127.0.0.1:9/storage/f/s");
    struct Case {
        const char* name;
        Track track;
        QString address; // where it streams from
        QString bearer;  // empty: no credentials
    };
    const std::vector<Case> cases{
        {"a Drive file", cloudTrack(QStringLiteral("g"), SourceType::gdrive, std::nullopt),
         d.media(QStringLiteral("remote-g")), drive},
        {"a Drive record with its address", cloudTrack(QStringLiteral("h"), SourceType::gdrive, onGoogle),
         onGoogle, drive},
        {"a Dropbox link on Google's origin", cloudTrack(QStringLiteral("x"), SourceType::dropbox, onGoogle),
         onGoogle, QString()},
        {"a OneDrive link on Google's origin",
         cloudTrack(QStringLiteral("o"), SourceType::onedrive, onGoogle), onGoogle, QString()},
        {"a hosted record on Google's origin", cloudTrack(QStringLiteral("r"), SourceType::rivovad, onGoogle),
         onGoogle, QString()},
        {"a hosted file",
         cloudTrack(QStringLiteral("k"), SourceType::rivovad, QStringLiteral("/storage/f/k")),
         QStringLiteral("http://127.0.0.1:9/storage/f/k"), QStringLiteral("Bearer api-token")},
        {"a Drive record on the account server",
         cloudTrack(QStringLiteral("s"), SourceType::gdrive, onServer), onServer, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            inside(d.s()).headersFor({c.track}).value(c.track.id()).value(QStringLiteral("Authorization")),
            c.bearer)
            << c.name;
        d.f.handler->setCatalogWindow({c.track}, 0);
        const HeaderMap asked = runTask(d.f.handler->streamHeaders(QUrl(c.address), false));
        EXPECT_EQ(asked.value(QStringLiteral("Authorization")), c.bearer) << c.name;
    }
    // An address no track of this device streams from gets no provider token either.
    d.f.handler->setCatalogWindow({}, 0);
    EXPECT_TRUE(runTask(d.f.handler->streamHeaders(QUrl(onGoogle), false)).isEmpty());
}
