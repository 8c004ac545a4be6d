// The Dropbox source against a loopback Dropbox stand-in: cursor paging, the walk of a
// linked folder, temporary links, the existence check, token renewal and its refusal,
// the browser sign-in whose answer comes back on the program's own scheme, and
// malformed answers.

#include "sources/DropboxSource.h"

#include "support/AsyncTest.h"
#include "support/Failure.h"
#include "support/FakeDropbox.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Dbx {
    FakeDropbox dropbox;
    // Runs only when the source opens its consent page, which happens after construction, so
    // `offered` and `source` (declared below) already exist. Handing the address straight back to
    // offerRedirect lets a sign-in finish within the same run with no real browser.
    FakeBrowser browser{[this](const QUrl& address) {
        offered << address;
        source.offerRedirect(address);
    }};
    QList<QUrl> offered;
    // `source` is declared after `dropbox` and `browser`, so both are constructed before its
    // initializer reads the app key, the endpoints and the opener from them.
    DropboxSource source{dropbox.oauth().clientId, dropbox.endpoints(), browser.opener(), true};

    // With the default `true`, the tokens granted without a browser are restored, so tests begin
    // connected and their requests carry that grant's access token. `Dbx(false)` leaves the source
    // signed out for the sign-in tests.
    explicit Dbx(bool signedIn = true) {
        if (signedIn) {
            const TokenGrant grant = dropbox.grantWithoutBrowser();
            source.restore(grant.accessToken, grant.refreshToken, grant.expiresAt);
        }
    }
};

// Keeps the source's order, so comparing against a QStringList checks order as well as membership.
QStringList namesOf(const std::vector<CloudItem>& entries) {
    QStringList out;
    for (const CloudItem& e : entries) {
        out << e.name;
    }
    return out;
}

} // namespace

TEST(Dropbox, ListingFollowsTheCursorAndKeepsFoldersAndMediaOnly) {
    Dbx d;
    // With 100 entries a page, the more than two hundred entries at this level need three pages:
    // one list_folder call and two continuations, as checked below.
    d.dropbox.pageSize = 100;
    for (int i = 0; i < 230; ++i) {
        // The number is padded to three digits, so 7 becomes "song 007.mp3"; the first file added,
        // song 000, is expected first in the result.
        d.dropbox.addFile(QStringLiteral("/Music/song %1.mp3").arg(i, 3, 10, QLatin1Char('0')));
    }
    d.dropbox.addFolder(QStringLiteral("/Music/Live"));
    d.dropbox.addFile(QStringLiteral("/Music/Live/deep.mp3")); // below: not a child
    d.dropbox.addFile(QStringLiteral("/Music/notes.txt"));
    // A known size of zero drops the file, while an unknown size (nullopt, next line) keeps it.
    d.dropbox.addFile(QStringLiteral("/Music/empty.mp3"), 0);
    d.dropbox.addFile(QStringLiteral("/Music/unsized.flac"), std::nullopt);
    d.dropbox.addDeleted(QStringLiteral("/Music/gone.mp3"));

    const std::vector<CloudItem> entries = runTask(d.source.listFolder(QStringLiteral("/Music")));
    const QStringList names = namesOf(entries);
    EXPECT_EQ(entries.size(), 232u); // 230 songs, the folder, the unsized file
    EXPECT_TRUE(names.contains(QStringLiteral("Live")));
    EXPECT_TRUE(names.contains(QStringLiteral("unsized.flac")));
    for (const char* left : {"deep.mp3", "notes.txt", "empty.mp3", "gone.mp3"}) {
        EXPECT_FALSE(names.contains(QString::fromLatin1(left))) << left;
    }
    // Live is the only folder left in the result, so the first folder found must be it.
    const auto live =
        std::find_if(entries.begin(), entries.end(), [](const CloudItem& e) { return e.isFolder; });
    ASSERT_NE(live, entries.end());
    // A listed item's id is its full path, and a folder carries no size.
    EXPECT_EQ(live->id, QStringLiteral("/Music/Live"));
    EXPECT_FALSE(live->size);
    EXPECT_EQ(entries.front().id, QStringLiteral("/Music/song 000.mp3"));
    // 1000 is the size the fake gives a file added without one.
    EXPECT_EQ(entries.front().size, 1000);

    // One listing and two continuations, with the documented bodies.
    const QList<QJsonObject> lists = d.dropbox.bodiesOf(QStringLiteral("/2/files/list_folder"));
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists[0], (QJsonObject{{QStringLiteral("path"), QStringLiteral("/Music")},
                                     {QStringLiteral("recursive"), false},
                                     {QStringLiteral("include_media_info"), false}}));
    const QList<QJsonObject> continued = d.dropbox.bodiesOf(QStringLiteral("/2/files/list_folder/continue"));
    ASSERT_EQ(continued.size(), 2);
    // The cursors are the ones the fake handed out with pages one and two, sent back unchanged.
    EXPECT_EQ(continued[0], (QJsonObject{{QStringLiteral("cursor"), QStringLiteral("cursor-1")}}));
    EXPECT_EQ(continued[1], (QJsonObject{{QStringLiteral("cursor"), QStringLiteral("cursor-2")}}));
    // Every request, continuations included, carried the token from set-up, so nothing was renewed
    // along the way.
    for (const QByteArray& header : d.dropbox.oauth().authorizations()) {
        EXPECT_EQ(header, "Bearer sl.granted-at-set-up");
    }
}

// The walk lists recursively in one listing and keeps media files only. Intro.flac,
// Encore.Part.2.mp3 and Clip.MP4 remain; cover.jpg, zero.ogg, the deleted file, the file without
// an extension and anything outside /Linked are left out. Titles lose only the last extension, and
// the upper-case MP4 still counts as video.
TEST(Dropbox, TheWalkReadsEveryPageAtAnyDepthAndMakesDropboxTracks) {
    Dbx d;
    // Four entries a page makes the ten entries below /Linked span three pages.
    d.dropbox.pageSize = 4;
    d.dropbox.addFile(QStringLiteral("/Linked/Intro.flac"));
    d.dropbox.addFile(QStringLiteral("/Linked/cover.jpg"));
    d.dropbox.addFile(QStringLiteral("/Linked/Albums/One/Encore.Part.2.mp3"), 2048);
    d.dropbox.addFile(QStringLiteral("/Linked/Albums/One/Clip.MP4"), std::nullopt);
    d.dropbox.addFile(QStringLiteral("/Linked/Albums/zero.ogg"), 0);
    d.dropbox.addDeleted(QStringLiteral("/Linked/Albums/removed.mp3"));
    d.dropbox.addFile(QStringLiteral("/Linked/Albums/Two/no extension"));
    d.dropbox.addFile(QStringLiteral("/Elsewhere/other.mp3"));

    const std::vector<Track> tracks = runTask(d.source.walk(QStringLiteral("/Linked")));
    QStringList titles;
    for (const Track& t : tracks) {
        titles << t.title();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Intro"), QStringLiteral("Encore.Part.2"),
                                   QStringLiteral("Clip")}));
    const Track& clip = tracks[2];
    // A new track has no id of its own; its Dropbox identity is the remoteId, which keeps the
    // "id:" form the fake issues.
    EXPECT_TRUE(clip.id().isEmpty());
    EXPECT_EQ(clip.sourceType(), QStringLiteral("dropbox"));
    EXPECT_TRUE(clip.remoteId().startsWith(QStringLiteral("id:")));
    EXPECT_EQ(clip.pathOrUri(), QStringLiteral("/Linked/Albums/One/Clip.MP4"));
    EXPECT_EQ(clip.mediaKind(), QStringLiteral("video"));
    // An unknown size stays empty, and no mime type is set although media info was asked for.
    EXPECT_FALSE(clip.fileSizeBytes());
    EXPECT_FALSE(clip.mimeType());
    EXPECT_EQ(tracks[1].fileSizeBytes(), 2048);
    EXPECT_EQ(tracks[1].mediaKind(), QStringLiteral("audio"));

    const QList<QJsonObject> lists = d.dropbox.bodiesOf(QStringLiteral("/2/files/list_folder"));
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists[0], (QJsonObject{{QStringLiteral("path"), QStringLiteral("/Linked")},
                                     {QStringLiteral("recursive"), true},
                                     {QStringLiteral("include_media_info"), true}}));
    // Ten entries (folders and the deleted one included) in pages of four: one listing, two continuations.
    EXPECT_EQ(d.dropbox.continueCalls(), 2);
}

TEST(Dropbox, LinksAndTheExistenceCheck) {
    Dbx d;
    // Stored with four bytes of content and a size of 4, so it passes the size filter.
    d.dropbox.addFile(QStringLiteral("/Music/a.mp3"), 4, "ABCD");
    // Asked for in different letter case; the body below shows the path is passed on exactly as
    // given, and the fake still finds the file.
    const QString link = runTask(d.source.temporaryLink(QStringLiteral("/music/A.mp3")));
    // The link points into the fake's /link/ route, on the fake's own address.
    EXPECT_TRUE(link.startsWith(d.dropbox.http().url(QStringLiteral("/link/")).toString()))
        << link.toStdString();
    EXPECT_EQ(d.dropbox.bodiesOf(QStringLiteral("/2/files/get_temporary_link")).value(0),
              (QJsonObject{{QStringLiteral("path"), QStringLiteral("/music/A.mp3")}}));

    EXPECT_TRUE(runTask(d.source.fileExists(QStringLiteral("/Music/a.mp3"))));
    EXPECT_FALSE(runTask(d.source.fileExists(QStringLiteral("/Music")))); // a folder is no media file
    // An empty path yields false.
    EXPECT_FALSE(runTask(d.source.fileExists(QString())));
    d.dropbox.removeFile(QStringLiteral("/Music/a.mp3"));
    EXPECT_FALSE(runTask(d.source.fileExists(QStringLiteral("/Music/a.mp3"))));
    // Once the file is gone, Dropbox answers 409, and both the link and the listing failures name
    // that status.
    EXPECT_EQ(failureOf([&] { runTask(d.source.temporaryLink(QStringLiteral("/Music/a.mp3"))); }),
              QStringLiteral("Dropbox link failed (409)"));
    EXPECT_EQ(failureOf([&] { runTask(d.source.listFolder(QStringLiteral("/Nowhere"))); }),
              QStringLiteral("Dropbox list failed (409)"));

    // From here on every request gets a 500. Only a missing file (the 409 case above) means false;
    // any other error status surfaces as a failure that names it.
    d.dropbox.http().setHandler([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{500, "oops", {}};
    });
    EXPECT_EQ(failureOf([&] { runTask(d.source.fileExists(QStringLiteral("/x.mp3"))); }),
              QStringLiteral("Dropbox check failed (500)"));
}

// After expireAccessTokens the first request is refused. The source renews once with the refresh
// token, emits tokensChanged and repeats the call, so the walk still returns its one track.
TEST(Dropbox, AnExpiredTokenIsRenewedOnceAndTheCallRepeated) {
    Dbx d;
    d.dropbox.addFile(QStringLiteral("/Music/a.mp3"));
    QSignalSpy changed(&d.source, &DropboxSource::tokensChanged);
    d.dropbox.oauth().expireAccessTokens();
    const std::vector<Track> tracks = runTask(d.source.walk(QStringLiteral("/Music")));
    EXPECT_EQ(tracks.size(), 1u);
    EXPECT_EQ(d.dropbox.oauth().refreshGrants(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(d.source.session().accessToken(), d.dropbox.oauth().lastIssuedAccessToken());
    // The renewal form names only the app key and the refresh token; no client secret is sent.
    const QUrlQuery form = d.dropbox.oauth().tokenForms().last();
    EXPECT_EQ(formValue(form, "grant_type"), QStringLiteral("refresh_token"));
    EXPECT_EQ(formValue(form, "refresh_token"), QStringLiteral("rt-dropbox-1"));
    EXPECT_EQ(formValue(form, "client_id"), QStringLiteral("test-app-key"));
    EXPECT_FALSE(form.hasQueryItem(QStringLiteral("client_secret")));

    // A token about to run out is renewed before the call, without a refused request first.
    const qsizetype before = d.dropbox.oauth().authorizations().size();
    // Same token, but with twenty seconds left. The link call below renews first (grants go from 1
    // to 2) and sends just one authorized request, so no refused attempt happened.
    d.source.session().setAccessToken(d.source.session().accessToken(),
                                      QDateTime::currentDateTimeUtc().addSecs(20));
    runTask(d.source.temporaryLink(QStringLiteral("/Music/a.mp3")));
    EXPECT_EQ(d.dropbox.oauth().refreshGrants(), 2);
    EXPECT_EQ(d.dropbox.oauth().authorizations().size(), before + 1);
}

// A token endpoint that is down makes the walk fail, yet the sign-in and the refresh token stay,
// so a later attempt can renew. Only an explicit refusal (TokenRefused) clears the session, emits
// `revoked` once and makes later calls ask for a new connection.
TEST(Dropbox, ARefusedRenewalEndsTheConnectionAnOutageKeepsIt) {
    Dbx d;
    d.dropbox.addFile(QStringLiteral("/Music/a.mp3"));
    QSignalSpy revoked(&d.source, &DropboxSource::revoked);
    d.dropbox.oauth().expireAccessTokens();
    d.dropbox.oauth().tokenEndpointDown = true;
    EXPECT_ANY_THROW(runTask(d.source.walk(QStringLiteral("/Music"))));
    EXPECT_TRUE(d.source.isSignedIn());
    EXPECT_EQ(d.source.session().refreshToken(), QStringLiteral("rt-dropbox-1"));

    d.dropbox.oauth().tokenEndpointDown = false;
    d.dropbox.oauth().revokeRefreshToken();
    EXPECT_THROW(runTask(d.source.walk(QStringLiteral("/Music"))), TokenRefused);
    EXPECT_FALSE(d.source.isSignedIn());
    EXPECT_FALSE(d.source.session().refreshToken());
    EXPECT_EQ(revoked.count(), 1);
    EXPECT_EQ(failureOf([&] { runTask(d.source.listFolder(QString())); }),
              QStringLiteral("Connect Dropbox first"));
    // With no refresh token left, no renewal is possible, so this returns false instead of
    // throwing.
    EXPECT_FALSE(runTask(d.source.refreshAccessTokenIfPossible()));
}

// An empty app key leaves the source unconfigured, but restored tokens still work until they
// expire. After that, every call fails with kReconnect without sending any token form, and the
// tokens are kept rather than cleared. signIn refuses with the configuration message.
TEST(Dropbox, WithoutAnAppKeyNothingIsRenewedAndTheTokensStay) {
    FakeDropbox dropbox;
    dropbox.addFile(QStringLiteral("/a.mp3"));
    // The opener always returns false, and signIn is expected to fail before it matters.
    DropboxSource source(
        QString(), dropbox.endpoints(), [](const QUrl&) { return false; }, true);
    const TokenGrant grant = dropbox.grantWithoutBrowser();
    // Restored without an expiry, so nothing is renewed ahead of time and the first call goes out
    // with the token as it is.
    source.restore(grant.accessToken, grant.refreshToken, std::nullopt);
    EXPECT_FALSE(source.isConfigured());
    EXPECT_EQ(runTask(source.listFolder(QString())).size(), 1u);

    dropbox.oauth().expireAccessTokens();
    // List, walk and link each hit the expired token, and each must end in the same reconnect
    // message.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { runTask(source.listFolder(QString())); }, [&] { runTask(source.walk(QString())); },
             [&] { runTask(source.temporaryLink(QStringLiteral("/a.mp3"))); }}) {
        EXPECT_EQ(failureOf(call), DropboxSource::kReconnect);
    }
    EXPECT_FALSE(runTask(source.refreshAccessTokenIfPossible()));
    EXPECT_TRUE(source.isSignedIn());
    EXPECT_TRUE(dropbox.oauth().tokenForms().isEmpty());
    EXPECT_EQ(
        failureOf([&] { runTask(source.signIn()); }),
        QStringLiteral("Dropbox needs DROPBOX_APP_KEY and redirect rizazodedodoruzor://oauth/dropbox in the "
                       "Dropbox console."));
}

// loadAccount sets the email from get_current_account, and it does not throw on a failed or
// unreadable answer: it leaves the earlier email in place. A signed-out source sends no request at
// all.
TEST(Dropbox, TheAccountEmailIsLoadedAndFailuresLeaveItAlone) {
    Dbx d;
    runTask(d.source.loadAccount());
    EXPECT_EQ(d.source.email(), QStringLiteral("dora@example.com"));
    EXPECT_EQ(d.dropbox.bodiesOf(QStringLiteral("/2/users/get_current_account")).size(), 1);
    // A server error, a body that is not JSON, and an email that is not a string. Each call runs
    // without failureOf, so none of them may throw.
    for (const FakeHttpServer::Response& answer :
         {FakeHttpServer::Response{500, "oops", {}}, FakeHttpServer::Response{200, "not json", {}},
          FakeHttpServer::Response{200, R"({"email": 7})", {}}}) {
        d.dropbox.http().setHandler([answer](const FakeHttpServer::Request&) { return answer; });
        runTask(d.source.loadAccount());
        EXPECT_EQ(d.source.email(), QStringLiteral("dora@example.com")) << answer.body.toStdString();
    }
    Dbx signedOut(false);
    runTask(signedOut.source.loadAccount());
    EXPECT_TRUE(signedOut.dropbox.http().requests().isEmpty());
}

// Each malformed body gets a fresh Dbx, so a handler set for one case cannot answer the next.
// Every case must end in the same unreadable-answer failure, never a crash or an empty result.
TEST(Dropbox, MalformedAnswersFailWithAClearError) {
    struct Case {
        const char* name;
        QByteArray body;
        std::function<void(DropboxSource&)> call;
    };
    const auto list = [](DropboxSource& s) { runTask(s.listFolder(QString())); };
    const auto walk = [](DropboxSource& s) { runTask(s.walk(QString())); };
    const auto link = [](DropboxSource& s) { runTask(s.temporaryLink(QStringLiteral("/a.mp3"))); };
    const Case cases[] = {
        {"html", "<html>proxy</html>", list},
        {"empty", "", walk},
        {"array", "[]", list},
        {"entries not a list", R"({"entries": {"a": 1}, "has_more": false})", walk},
        {"no entries", R"({"cursor": "c", "has_more": false})", list},
        {"more without a cursor", R"({"entries": [], "has_more": true})", walk},
        {"link missing", R"({"metadata": {}})", link},
        {"link of another type", R"({"link": 5})", link},
        {"link not http", R"({"link": "file:///etc/passwd"})", link},
    };
    for (const Case& c : cases) {
        Dbx d;
        // `c` is captured by reference; that holds because the handler is replaced before the loop
        // moves on, and `cases` outlives the loop.
        d.dropbox.http().setHandler([&c](const FakeHttpServer::Request&) {
            return FakeHttpServer::Response{200, c.body, {{"Content-Type", "application/json"}}};
        });
        EXPECT_EQ(failureOf([&] { c.call(d.source); }), QStringLiteral("Dropbox sent an unreadable answer"))
            << c.name;
    }
    // A cursor that never moves on is not followed forever.
    Dbx d;
    d.dropbox.http().setHandler([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{200, R"({"entries": [], "cursor": "same", "has_more": true})", {}};
    });
    EXPECT_EQ(failureOf([&] { runTask(d.source.walk(QString())); }),
              QStringLiteral("Dropbox sent a cursor it had sent before; the listing was stopped there"));
    // Entries that are not objects, or of the wrong types, are skipped.
    d.dropbox.http().setHandler([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{
            200,
            R"({"entries": [7, "x", {".tag": "file"}, {".tag": "file", "name": "a.mp3", "size": "12"},
               {".tag": 3, "name": "b.mp3"}, {".tag": "file", "name": "c.mp3", "size": -4, "id": "id:c"}],
               "cursor": "c", "has_more": false})",
            {}};
    });
    const std::vector<CloudItem> entries = runTask(d.source.listFolder(QString()));
    EXPECT_EQ(namesOf(entries), (QStringList{QStringLiteral("a.mp3"), QStringLiteral("c.mp3")}));
    EXPECT_FALSE(entries[0].size);
    // An entry carrying only a name gets that name as its id.
    EXPECT_EQ(entries[0].id, QStringLiteral("a.mp3"));
    EXPECT_FALSE(entries[1].size);
}

// signIn opens the consent page. The browser lambda hands the redirect back, the code is
// exchanged, and the account is loaded too, since the email is set on return. The expiry check
// above 14000 seconds shows the grant's lifetime is turned into an absolute time.
TEST(DropboxSignIn, TheAnswerOnTheProgramsSchemeCompletesTheSignIn) {
    Dbx d(false);
    runTask(d.source.signIn());
    EXPECT_TRUE(d.source.isSignedIn());
    EXPECT_EQ(d.source.session().accessToken(), d.dropbox.oauth().lastIssuedAccessToken());
    EXPECT_EQ(d.source.session().refreshToken(), QStringLiteral("rt-dropbox-1"));
    ASSERT_TRUE(d.source.session().expiresAt());
    EXPECT_GT(*d.source.session().expiresAt(), QDateTime::currentDateTimeUtc().addSecs(14000));
    EXPECT_EQ(d.source.email(), QStringLiteral("dora@example.com"));
    ASSERT_EQ(d.offered.size(), 1);
    EXPECT_EQ(d.offered[0].scheme(), QStringLiteral("rizazodedodoruzor"));
    const QUrlQuery exchange = d.dropbox.oauth().tokenForms().first();
    EXPECT_EQ(formValue(exchange, "grant_type"), QStringLiteral("authorization_code"));
    EXPECT_EQ(formValue(exchange, "redirect_uri"), DropboxSource::kRedirectUri);
    // A 43-character verifier is the shortest length PKCE allows.
    EXPECT_EQ(formValue(exchange, "code_verifier").size(), 43);
    EXPECT_FALSE(d.source.signingIn());
    // A late copy of the same answer belongs to no sign-in any more.
    EXPECT_FALSE(d.source.offerRedirect(d.offered[0]));
}

// Each refusal ends with its own message, leaves the source signed out and exchanges no code.
TEST(DropboxSignIn, RefusalsForeignAddressesAndCancelling) {
    struct Case {
        FakeOAuth::Consent consent;
        const char* failure;
    };
    const Case cases[] = {
        {FakeOAuth::Consent::deny,
         "Error occurred while obtaining access credentials: access_denied. You declined "
         "access in the browser."},
        {FakeOAuth::Consent::wrongState,
         "Sign-in failed: the browser's answer did not match this sign-in (state "
         "mismatch)"},
        {FakeOAuth::Consent::noCode, "Sign-in failed: the redirect carried no authorization code"},
    };
    for (const Case& c : cases) {
        Dbx d(false);
        d.dropbox.oauth().consent = c.consent;
        EXPECT_EQ(failureOf([&] { runTask(d.source.signIn()); }), QString::fromLatin1(c.failure));
        EXPECT_FALSE(d.source.isSignedIn());
        EXPECT_EQ(d.dropbox.oauth().codeGrants(), 0);
    }

    // Addresses that are not this redirect's are not taken, and the sign-in goes on waiting.
    FakeDropbox dropbox;
    DropboxSource source(
        dropbox.oauth().clientId, dropbox.endpoints(), [](const QUrl&) { return true; }, true);
    bool finished = false;
    QString failure;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await source.signIn();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        finished = true;
    };
    // The task starts eagerly and runs until the sign-in waits for the browser, so signingIn is
    // already true here.
    QCoro::Task<> running = run();
    ASSERT_TRUE(source.signingIn());
    // Each address differs from the expected redirect in one part: another path, another scheme,
    // another host, or a user in front of the host.
    for (const char* foreign :
         {"rizazodedodoruzor://oauth/google?code=x&state=y", "https://oauth/dropbox?code=x",
          "rizazodedodoruzor://other/dropbox?code=x", "rizazodedodoruzor://u@oauth/dropbox"}) {
        EXPECT_FALSE(source.offerRedirect(QUrl(QString::fromLatin1(foreign)))) << foreign;
    }
    EXPECT_TRUE(source.signingIn());
    // A second sign-in meanwhile is refused and leaves the first one its way back.
    EXPECT_EQ(failureOf([&] { runTask(source.signIn()); }),
              QStringLiteral("A sign-in is already waiting for the browser"));
    EXPECT_TRUE(source.signingIn());
    source.cancelSignIn();
    // qWaitFor spins the event loop so the cancelled task can resume and record its failure.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    EXPECT_EQ(failure, QStringLiteral("Sign-in was cancelled"));
    EXPECT_FALSE(source.isSignedIn());
}
