// The Drive source against a loopback Drive v3 stand-in: paging, the indexing walk,
// the existence check, token renewal in the middle of a walk, malformed answers.

#include "sources/GoogleDriveSource.h"

#include "support/AsyncTest.h"
#include "support/FakeGoogle.h"

#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

const QString kMp3 = QStringLiteral("audio/mpeg");

// The opener never shows a browser. The constructor accepts a placeholder token, then renews with
// the fake's refresh token, so the session holds a token the fake really issued. That renewal is
// the first of the refresh grants counted later.
struct Drive {
    FakeGoogle google;
    GoogleDriveSource source{google.clientId, google.endpoints(), [](const QUrl&) { return false; }, true};

    Drive() {
        // A signed-in source: the token the stand-in issued at sign-in.
        source.session().accept(TokenGrant{QStringLiteral("unused"), std::nullopt, std::nullopt, std::nullopt});
        source.restoreRefreshToken(QStringLiteral("rt-google-1"));
        runTask(source.session().renew());
    }

    // Keeps only listing requests (path /drive/v3/files) and decodes their queries; requests for
    // single files are left out.
    QList<QUrlQuery> listQueries() {
        QList<QUrlQuery> out;
        for (const FakeHttpServer::Request& r : google.http().requests()) {
            const QUrl url(QString::fromLatin1(r.target));
            if (url.path() == QLatin1String("/drive/v3/files")) {
                out << QUrlQuery(url);
            }
        }
        return out;
    }
};

QStringList namesOf(const std::vector<CloudItem>& items) {
    QStringList out;
    for (const CloudItem& i : items) {
        out << i.name;
    }
    return out;
}

QStringList titlesOf(const std::vector<Track>& tracks) {
    QStringList out;
    for (const Track& t : tracks) {
        out << t.title();
    }
    return out;
}

} // namespace

// 250 songs at 100 a page take three pages. The fake's page tokens are offsets, so the first
// request has none (an empty value) and the next two carry "100" and "200". orderBy folder,name
// puts the folder first, then empty.mp3 before the songs.
TEST(GoogleDrive, ListingReadsEveryPageWithTheDocumentedQuery) {
    Drive d;
    for (int i = 0; i < 250; ++i) {
        d.google.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("root"),
                         QStringLiteral("song %1.mp3").arg(i, 3, 10, QLatin1Char('0')), kMp3);
    }
    d.google.addFile(QStringLiteral("doc"), QStringLiteral("root"), QStringLiteral("notes.txt"),
                     QStringLiteral("text/plain"));
    // Unlike the walk, the listing keeps a zero-byte media file.
    d.google.addFile(QStringLiteral("empty"), QStringLiteral("root"), QStringLiteral("empty.mp3"), kMp3, 0);
    d.google.addFile(QStringLiteral("bin"), QStringLiteral("root"), QStringLiteral("gone.mp3"), kMp3, 5, true);
    d.google.addFolder(QStringLiteral("sub"), QStringLiteral("root"), QStringLiteral("Zeta folder"));

    const std::vector<CloudItem> items = runTask(d.source.listFolder(QStringLiteral("root")));
    // 250 songs, the empty one (listed though never indexed) and the folder first; no text file, no trash.
    ASSERT_EQ(items.size(), 252u);
    EXPECT_EQ(items[0].name, QStringLiteral("Zeta folder"));
    EXPECT_TRUE(items[0].isFolder);
    EXPECT_FALSE(items[0].size);
    EXPECT_EQ(items[1].name, QStringLiteral("empty.mp3"));
    EXPECT_EQ(items[1].size, 0);
    EXPECT_EQ(items[2].name, QStringLiteral("song 000.mp3"));
    EXPECT_EQ(items[2].size, 1000);
    EXPECT_FALSE(namesOf(items).contains(QStringLiteral("notes.txt")));

    const QList<QUrlQuery> queries = d.listQueries();
    ASSERT_EQ(queries.size(), 3);
    QStringList tokens;
    for (const QUrlQuery& q : queries) {
        EXPECT_EQ(q.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
                  QStringLiteral("'root' in parents and trashed = false"));
        EXPECT_EQ(q.queryItemValue(QStringLiteral("pageSize")), QStringLiteral("100"));
        EXPECT_EQ(q.queryItemValue(QStringLiteral("orderBy"), QUrl::FullyDecoded), QStringLiteral("folder,name"));
        tokens << q.queryItemValue(QStringLiteral("pageToken"));
    }
    EXPECT_EQ(tokens, (QStringList{QString(), QStringLiteral("100"), QStringLiteral("200")}));
    // Every request used the token issued at set-up.
    for (const QByteArray& header : d.google.authorizations()) {
        EXPECT_EQ(header, "Bearer " + d.google.lastIssuedAccessToken().toLatin1());
    }
}

TEST(GoogleDrive, TheWalkIndexesNestedMediaOnceAndMakesDriveTracks) {
    Drive d;
    d.google.addFolder(QStringLiteral("A"), QStringLiteral("top"), QStringLiteral("Albums"));
    d.google.addFolder(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("Live"));
    // The same folder shows up under two parents (a shortcut): listed once.
    d.google.addFolder(QStringLiteral("B"), QStringLiteral("top"), QStringLiteral("Live again"));
    d.google.addFile(QStringLiteral("1"), QStringLiteral("top"), QStringLiteral("Intro.flac"), QStringLiteral("audio/flac"));
    d.google.addFile(QStringLiteral("2"), QStringLiteral("A"), QStringLiteral("cover.jpg"), QStringLiteral("image/jpeg"));
    d.google.addFile(QStringLiteral("3"), QStringLiteral("B"), QStringLiteral("Encore.Part.2.mp3"), kMp3);
    d.google.addFile(QStringLiteral("4"), QStringLiteral("B"), QStringLiteral("Clip.mp4"), QStringLiteral("video/mp4"),
                     std::nullopt);
    d.google.addFile(QStringLiteral("5"), QStringLiteral("B"), QStringLiteral("zero.mp3"), kMp3, 0);
    d.google.addFile(QStringLiteral("6"), QStringLiteral("A"), QStringLiteral("no extension"),
                     QStringLiteral("audio/ogg"));

    const std::vector<Track> tracks = runTask(d.source.walk(QStringLiteral("top")));
    EXPECT_EQ(titlesOf(tracks), (QStringList{QStringLiteral("Intro"), QStringLiteral("no extension"),
                                             QStringLiteral("Encore.Part.2"), QStringLiteral("Clip")}));
    const Track& clip = tracks[3];
    EXPECT_EQ(clip.sourceType(), QStringLiteral("gdrive"));
    EXPECT_EQ(clip.remoteId(), QStringLiteral("4"));
    EXPECT_TRUE(clip.id().isEmpty());
    EXPECT_EQ(clip.mediaKind(), QStringLiteral("video"));
    EXPECT_FALSE(clip.fileSizeBytes());
    // A track's address is the file's alt=media URL on the API endpoint.
    EXPECT_EQ(clip.pathOrUri(), d.google.endpoints().api.toString() + QStringLiteral("/drive/v3/files/4?alt=media"));
    EXPECT_EQ(tracks[0].fileSizeBytes(), 1000);
    EXPECT_EQ(tracks[0].mimeType(), QStringLiteral("audio/flac"));
    // top, A, B: three folders, three listings.
    EXPECT_EQ(d.listQueries().size(), 3);
}

TEST(GoogleDrive, TheWalkStopsAtFiveHundredInTheMiddleOfAPage) {
    Drive d;
    // Drive may serve fewer or more files than asked for: 130 a page puts the 500th file
    // in the middle of the fourth page (files 390..519).
    d.google.pageSize = 130;
    for (int i = 0; i < 1200; ++i) {
        d.google.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("big"), QStringLiteral("t%1.mp3").arg(i), kMp3);
    }
    const std::vector<Track> tracks = runTask(d.source.walk(QStringLiteral("big")));
    // Pages of 130 put the 500th file inside the fourth page (files 390 to 519). The walk keeps t0
    // to t499 and asks for no fifth page.
    ASSERT_EQ(tracks.size(), 500u);
    EXPECT_EQ(tracks.back().title(), QStringLiteral("t499"));
    EXPECT_EQ(d.listQueries().size(), 4); // no fifth page
}

// The token runs out after the first page. Page two is refused, the token renewed and the page
// asked for again, so 230 files at 100 a page cost four listings.
TEST(GoogleDrive, AnExpiredTokenMidWalkIsRenewedAndTheWalkGoesOn) {
    Drive d;
    for (int i = 0; i < 230; ++i) {
        d.google.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("dir"), QStringLiteral("t%1.mp3").arg(i), kMp3);
    }
    QSignalSpy changed(&d.source, &GoogleDriveSource::tokensChanged);
    const QString before = d.google.lastIssuedAccessToken();
    d.google.expireAfterListPages = 1;
    const std::vector<Track> tracks = runTask(d.source.walk(QStringLiteral("dir")));
    EXPECT_EQ(tracks.size(), 230u);
    EXPECT_EQ(d.google.refreshGrants(), 2); // the one at set-up and the one mid-walk
    EXPECT_NE(d.source.session().accessToken(), before);
    // The set-up renewal happened before the spy existed, so only the mid-walk renewal is counted.
    EXPECT_EQ(changed.count(), 1);
    // Page 2 was refused once with the old token and repeated with the new one.
    EXPECT_EQ(d.listQueries().size(), 4);
}

// A refused renewal signs the source out and emits `revoked` once. After that, listing fails with
// the Drive-specific message.
TEST(GoogleDrive, ARefusedRenewalEndsTheDriveConnectionWithTheDriveError) {
    Drive d;
    d.google.addFile(QStringLiteral("f"), QStringLiteral("dir"), QStringLiteral("t.mp3"), kMp3);
    QSignalSpy revoked(&d.source, &GoogleDriveSource::revoked);
    d.google.expireAccessTokens();
    d.google.revokeRefreshToken();
    EXPECT_THROW(runTask(d.source.walk(QStringLiteral("dir"))), TokenRefused);
    EXPECT_FALSE(d.source.isSignedIn());
    EXPECT_EQ(revoked.count(), 1);
    try {
        runTask(d.source.listFolder(QStringLiteral("dir")));
        FAIL() << "listing without a connection must fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Connect Google Drive first");
    }
}

// An existing file is true; a trashed, unknown or empty id is false. Any other error status is
// thrown as a ProviderError carrying the status and Drive's own error message.
TEST(GoogleDrive, FileExistsTellsPresentFromGoneAndPassesOtherErrors) {
    Drive d;
    d.google.addFile(QStringLiteral("here"), QStringLiteral("root"), QStringLiteral("a.mp3"), kMp3);
    d.google.addFile(QStringLiteral("binned"), QStringLiteral("root"), QStringLiteral("b.mp3"), kMp3, 5, true);
    EXPECT_TRUE(runTask(d.source.fileExists(QStringLiteral("here"))));
    EXPECT_FALSE(runTask(d.source.fileExists(QStringLiteral("binned"))));
    EXPECT_FALSE(runTask(d.source.fileExists(QStringLiteral("unknown"))));
    EXPECT_FALSE(runTask(d.source.fileExists(QString())));
    d.google.http().setHandler([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{500, R"({"error":{"code":500,"message":"Backend Error"}})", {}};
    });
    try {
        runTask(d.source.fileExists(QStringLiteral("here")));
        FAIL() << "a server error is not an answer";
    } catch (const ProviderError& e) {
        EXPECT_EQ(e.status(), 500);
        EXPECT_STREQ(e.what(), "Google Drive request failed (500): Backend Error");
    }
}

// Each body gets a fresh Drive: HTML, `files` that is not a list, a bare array, and an empty body
// all end in the unreadable-answer error.
TEST(GoogleDrive, MalformedListingsFailWithAClearError) {
    const QByteArray bodies[] = {"<html>proxy error</html>", R"({"files": {"id": "x"}})", "[]", ""};
    for (const QByteArray& body : bodies) {
        Drive d;
        d.google.http().setHandler([body](const FakeHttpServer::Request&) {
            return FakeHttpServer::Response{200, body, {}};
        });
        try {
            runTask(d.source.listFolder(QStringLiteral("root")));
            ADD_FAILURE() << "accepted " << body.toStdString();
        } catch (const ProviderError& e) {
            EXPECT_STREQ(e.what(), "Google Drive sent an unreadable answer") << body.toStdString();
        }
    }
    // Entries without an id or a name, or of the wrong type, are skipped.
    Drive d;
    // Entries without an id, without a name, with a numeric id, or that are not objects are
    // skipped. The last one is kept, but its unreadable size "x" is dropped.
    d.google.http().setHandler([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{
            200, R"({"files":[{"name":"a.mp3"},{"id":"x"},{"id":5,"name":"b.mp3"},7,{"id":"ok","name":"c.mp3","size":"x"}]})",
            {}};
    });
    const std::vector<CloudItem> items = runTask(d.source.listFolder(QStringLiteral("root")));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, QStringLiteral("ok"));
    EXPECT_FALSE(items[0].size);
}

TEST(GoogleDrive, StreamAuthorisationGoesOnlyToTheDriveOrigin) {
    Drive d;
    // The id is percent-encoded, space as %20 and slash as %2F, so it stays one path segment.
    const QString media = d.source.mediaUrl(QStringLiteral("a b/c"));
    EXPECT_TRUE(media.endsWith(QStringLiteral("/drive/v3/files/a%20b%2Fc?alt=media"))) << media.toStdString();
    EXPECT_EQ(runTask(d.source.authorizationFor(QUrl(media))),
              QStringLiteral("Bearer ") + d.google.lastIssuedAccessToken());
    // A header is offered only for the Drive API's own address. Another host gets none, and after
    // signOut the Drive address gets none either.
    EXPECT_FALSE(runTask(d.source.authorizationFor(QUrl(QStringLiteral("https://example.com/x.mp3")))));
    d.source.signOut();
    EXPECT_FALSE(runTask(d.source.authorizationFor(QUrl(media))));
}

// connectWithAccessToken trims both values. A blank token throws, and a blank email is stored as
// no email. Renewal works only with a refresh token that is not blank, and it returns false once
// the fake refuses that token.
TEST(GoogleDrive, ConnectingNeedsATokenAndKeepsTheEmail) {
    FakeGoogle google;
    GoogleDriveSource source(google.clientId, google.endpoints(), [](const QUrl&) { return false; }, true);
    EXPECT_FALSE(source.isSignedIn());
    EXPECT_THROW(source.connectWithAccessToken(QStringLiteral("  "), QStringLiteral("x@y")), std::runtime_error);
    source.connectWithAccessToken(QStringLiteral(" tok "), QStringLiteral("  "));
    EXPECT_TRUE(source.isSignedIn());
    EXPECT_EQ(source.session().accessToken(), QStringLiteral("tok"));
    EXPECT_FALSE(source.email());
    source.connectWithAccessToken(QStringLiteral("tok"), QStringLiteral(" g@example.com "));
    EXPECT_EQ(source.email(), QStringLiteral("g@example.com"));
    EXPECT_FALSE(runTask(source.refreshAccessTokenIfPossible())); // no refresh token
    source.restoreRefreshToken(QStringLiteral("  "));
    EXPECT_FALSE(source.session().refreshToken());
    source.restoreRefreshToken(QStringLiteral("rt-google-1"));
    EXPECT_TRUE(runTask(source.refreshAccessTokenIfPossible()));
    google.revokeRefreshToken();
    EXPECT_FALSE(runTask(source.refreshAccessTokenIfPossible()));
}
