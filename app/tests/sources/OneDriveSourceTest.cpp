// The OneDrive source against a loopback Microsoft Graph stand-in: a pasted token or
// its redirect fragment, children paged by @odata.nextLink, the breadth-first walk
// with its limit, download addresses, the existence check, "Sign in with Microsoft"
// with renewal, and malformed answers.

#include "sources/OneDriveSource.h"

#include "support/AsyncTest.h"
#include "support/Failure.h"
#include "support/FakeGraph.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Bundles FakeGraph, FakeBrowser and the source under test. graph and browser are declared first
// so that they exist when source's initializer reads the client id, endpoints and opener from
// them.
struct Graph {
    FakeGraph graph;
    FakeBrowser browser;
    OneDriveSource source{graph.oauth().clientId, graph.endpoints(), browser.opener(), true};

    // Connects with the fake's pasted token unless told not to, so most tests start signed in.
    explicit Graph(bool connected = true) {
        if (connected) {
            runTask(source.connectWithToken(graph.pastedToken()));
        }
    }

    // Picks the recorded Graph requests whose path ends in /children and parses their queries,
    // leaving out the account lookup and item requests.
    QList<QUrlQuery> childrenQueries() const {
        QList<QUrlQuery> out;
        for (const QByteArray& target : graph.graphTargets()) {
            const QUrl url(QString::fromLatin1(target));
            if (url.path().endsWith(QLatin1String("/children"))) {
                out << QUrlQuery(url);
            }
        }
        return out;
    }
};

// Item names in the order the source returned them.
QStringList namesOf(const std::vector<CloudItem>& items) {
    QStringList out;
    for (const CloudItem& i : items) {
        out << i.name;
    }
    return out;
}

} // namespace

TEST(OneDrive, APastedTokenOrARedirectFragmentConnects) {
    FakeGraph graph;
    // An empty client id and an opener that always fails. Such a source is neither signed in nor
    // configured until a token is pasted.
    OneDriveSource source(
        QString(), graph.endpoints(), [](const QUrl&) { return false; }, true);
    EXPECT_FALSE(source.isSignedIn());
    EXPECT_FALSE(source.isConfigured());
    const QString token = graph.pastedToken();
    // The pasted token is padded with spaces and a newline, and the session must hold it trimmed.
    runTask(source.connectWithToken(QStringLiteral("  ") + token + QStringLiteral("\n")));
    EXPECT_EQ(source.session().accessToken(), token);
    EXPECT_EQ(source.accountName(), QStringLiteral("olli@example.com"));

    // Without "mail" the user principal name is the account's name.
    graph.mail.reset();
    // Reconnecting after the fake drops "mail" refreshes the account name from the other field.
    runTask(source.connectWithToken(token));
    EXPECT_EQ(source.accountName(), QStringLiteral("olli@contoso.onmicrosoft.com"));

    struct Case {
        QString fragment;
        std::optional<QString> token;
    };
    // The fragment may start with '#' or not, and percent-encoding is decoded ("%2B" → '+', "%3D"
    // → '='). An empty token, an error answer and an empty fragment all fail with the same
    // message.
    const Case cases[] = {
        {QStringLiteral("#token_type=bearer&access_token=EwB%2Babc%3D&expires_in=3600"),
         QStringLiteral("EwB+abc=")},
        {QStringLiteral("access_token=plain"), QStringLiteral("plain")},
        {QStringLiteral("access_token=&token_type=bearer"), std::nullopt},
        {QStringLiteral("error=access_denied"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        // A new source per case, so a token applied in one case cannot satisfy a later one.
        OneDriveSource fresh(
            QString(), graph.endpoints(), [](const QUrl&) { return false; }, true);
        if (c.token) {
            fresh.applyRedirectFragment(c.fragment);
            EXPECT_EQ(fresh.session().accessToken(), c.token) << c.fragment.toStdString();
        } else {
            EXPECT_EQ(failureOf([&] { fresh.applyRedirectFragment(c.fragment); }),
                      QStringLiteral("OneDrive did not return an access token"))
                << c.fragment.toStdString();
            EXPECT_FALSE(fresh.isSignedIn());
        }
    }
    // A token that is only whitespace is refused like a missing one.
    EXPECT_EQ(failureOf([&] { runTask(source.connectWithToken(QStringLiteral(" "))); }),
              QStringLiteral("OneDrive did not return an access token"));
}

TEST(OneDrive, ChildrenFollowNextLinksAndKeepFoldersAndMediaOnly) {
    Graph g;
    // The fake pages at 100, while the source asks for $top=200. The folder holds 244 children
    // (240 songs and 4 others), so it takes three pages: 100, 100 and 44.
    g.graph.pageSize = 100;
    for (int i = 0; i < 240; ++i) {
        g.graph.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("music"),
                        QStringLiteral("song %1.mp3").arg(i));
    }
    g.graph.addFolder(QStringLiteral("music"), QStringLiteral("root"), QStringLiteral("Music"));
    g.graph.addFolder(QStringLiteral("live"), QStringLiteral("music"), QStringLiteral("Live"));
    g.graph.addFile(QStringLiteral("txt"), QStringLiteral("music"), QStringLiteral("notes.txt"));
    g.graph.addFile(QStringLiteral("zero"), QStringLiteral("music"), QStringLiteral("zero.mp3"), 0);
    g.graph.addFile(QStringLiteral("nosize"), QStringLiteral("music"), QStringLiteral("nosize.m4a"),
                    std::nullopt);

    const std::vector<CloudItem> items = runTask(g.source.listFolder(QStringLiteral("music")));
    // notes.txt is dropped as not media, and zero.mp3 is dropped for its zero size. nosize.m4a is
    // kept with no size.
    EXPECT_EQ(items.size(), 242u); // 240 songs, the folder, the unsized file
    const QStringList names = namesOf(items);
    EXPECT_FALSE(names.contains(QStringLiteral("notes.txt")));
    EXPECT_FALSE(names.contains(QStringLiteral("zero.mp3")));
    EXPECT_TRUE(names.contains(QStringLiteral("nosize.m4a")));
    // Order follows the pages: the 240 songs were added first, so the Live folder comes at index
    // 240. Size 1000 is what addFile gives when no size is passed.
    EXPECT_EQ(items[240].name, QStringLiteral("Live"));
    EXPECT_TRUE(items[240].isFolder);
    EXPECT_EQ(items[0].size, 1000);

    const QList<QUrlQuery> queries = g.childrenQueries();
    ASSERT_EQ(queries.size(), 3);
    EXPECT_EQ(queries[0].queryItemValue(QStringLiteral("$select")),
              QStringLiteral("id,name,size,folder,file"));
    EXPECT_EQ(queries[0].queryItemValue(QStringLiteral("$top")), QStringLiteral("200"));
    // The third page is reached through a skip token of 200, the count of items already served.
    EXPECT_EQ(queries[2].queryItemValue(QStringLiteral("$skiptoken")), QStringLiteral("200"));
    // Index 1, because the connect in Graph's constructor made the first Graph request.
    EXPECT_EQ(QUrl(QString::fromLatin1(g.graph.graphTargets()[1])).path(),
              QStringLiteral("/v1.0/me/drive/items/music/children"));

    // The root has its own address.
    runTask(g.source.listFolder(QStringLiteral("root")));
    // The root is listed through /me/drive/root/children, not through items/root.
    EXPECT_EQ(QUrl(QString::fromLatin1(g.graph.graphTargets().last())).path(),
              QStringLiteral("/v1.0/me/drive/root/children"));
}

// Folder B is a child of both A and top. Breadth-first order yields top's file, then A's, then
// B's. cover.jpg is not media and is left out. Titles drop only the last extension.
TEST(OneDrive, TheWalkIsBreadthFirstVisitsAFolderOnceAndStopsAtFiveHundred) {
    Graph g;
    g.graph.addFolder(QStringLiteral("top"), QStringLiteral("root"), QStringLiteral("Linked"));
    g.graph.addFolder(QStringLiteral("A"), QStringLiteral("top"), QStringLiteral("Albums"));
    g.graph.addFile(QStringLiteral("1"), QStringLiteral("top"), QStringLiteral("Intro.flac"));
    g.graph.addFolder(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("Live"));
    g.graph.addFolder(QStringLiteral("B"), QStringLiteral("top"), QStringLiteral("Live (shared)"));
    g.graph.addFile(QStringLiteral("2"), QStringLiteral("A"), QStringLiteral("cover.jpg"));
    g.graph.addFile(QStringLiteral("3"), QStringLiteral("B"), QStringLiteral("Clip.mkv"), std::nullopt);
    g.graph.addFile(QStringLiteral("4"), QStringLiteral("A"), QStringLiteral("Encore.Part.2.mp3"), 77);
    const std::vector<Track> tracks = runTask(g.source.walk(QStringLiteral("top")));
    QStringList titles;
    for (const Track& t : tracks) {
        titles << t.title();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Intro"), QStringLiteral("Encore.Part.2"),
                                   QStringLiteral("Clip")}));
    EXPECT_EQ(tracks[2].remoteId(), QStringLiteral("3"));
    EXPECT_EQ(tracks[2].sourceType(), QStringLiteral("onedrive"));
    EXPECT_EQ(tracks[2].mediaKind(), QStringLiteral("video"));
    // Walked tracks carry the remote id and kind but no local path, size or library id. Clip.mkv
    // has no size because it was added without one.
    EXPECT_FALSE(tracks[2].pathOrUri());
    EXPECT_FALSE(tracks[2].fileSizeBytes());
    EXPECT_TRUE(tracks[2].id().isEmpty());
    EXPECT_EQ(tracks[1].fileSizeBytes(), 77);
    // B is listed once although two parents point at it.
    EXPECT_EQ(g.graph.childrenCalls(), 3); // top, A, B: B once

    // 800 files in pages of 150, and the walk stops at 500 tracks.
    Graph big;
    big.graph.pageSize = 150;
    for (int i = 0; i < 800; ++i) {
        big.graph.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("root"),
                          QStringLiteral("t%1.mp3").arg(i));
    }
    EXPECT_EQ(runTask(big.source.walk(QStringLiteral("root"))).size(), 500u);
}

TEST(OneDrive, DownloadAddressesAndTheExistenceCheck) {
    Graph g;
    g.graph.addFile(QStringLiteral("a!1"), QStringLiteral("root"), QStringLiteral("a.mp3"));
    g.graph.addFolder(QStringLiteral("dir"), QStringLiteral("root"), QStringLiteral("Dir"));
    // The link is the fake's download address for the item. The item path percent-encodes '!' (a!1
    // becomes a%211).
    const QString link = runTask(g.source.temporaryLink(QStringLiteral("a!1")));
    EXPECT_TRUE(link.startsWith(g.graph.http().url(QStringLiteral("/download/")).toString()))
        << link.toStdString();
    EXPECT_EQ(QUrl(QString::fromLatin1(g.graph.graphTargets().last())).path(QUrl::FullyEncoded),
              QStringLiteral("/v1.0/me/drive/items/a%211"));
    // A folder has no download URL, and an unknown id surfaces the HTTP status. fileExists answers
    // false for both rather than failing.
    EXPECT_EQ(failureOf([&] { runTask(g.source.temporaryLink(QStringLiteral("dir"))); }),
              QStringLiteral("No download URL for OneDrive item"));
    EXPECT_EQ(failureOf([&] { runTask(g.source.temporaryLink(QStringLiteral("nope"))); }),
              QStringLiteral("OneDrive link failed (404)"));
    EXPECT_TRUE(runTask(g.source.fileExists(QStringLiteral("a!1"))));
    EXPECT_FALSE(runTask(g.source.fileExists(QStringLiteral("dir"))));
    EXPECT_FALSE(runTask(g.source.fileExists(QStringLiteral("nope"))));

    // A pasted token that expired keeps failing until a new one is given.
    g.graph.oauth().expireAccessTokens();
    EXPECT_EQ(failureOf([&] { runTask(g.source.listFolder(QStringLiteral("root"))); }),
              QStringLiteral("OneDrive list failed (401)"));
    EXPECT_EQ(failureOf([&] { runTask(g.source.temporaryLink(QStringLiteral("a!1"))); }),
              QStringLiteral("OneDrive link failed (401)"));
    EXPECT_TRUE(g.source.isSignedIn());
    EXPECT_TRUE(g.graph.oauth().tokenForms().isEmpty());

    // A source never connected refuses listing, walking and links with one message, before any
    // request.
    OneDriveSource none(
        QString(), g.graph.endpoints(), [](const QUrl&) { return false; }, true);
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { runTask(none.listFolder(QStringLiteral("root"))); },
                                            [&] { runTask(none.walk(QStringLiteral("root"))); },
                                            [&] { runTask(none.temporaryLink(QStringLiteral("a!1"))); }}) {
        EXPECT_EQ(failureOf(call), QStringLiteral("Connect OneDrive first"));
    }
}

TEST(OneDrive, NextLinksLeavingGraphAreRefusedAndMalformedAnswersFail) {
    struct Case {
        const char* name;
        QByteArray body;
        QString failure;
    };
    const QString unreadable = QStringLiteral("OneDrive sent an unreadable answer");
    // The first four bodies are not a JSON object with a "value" list. A next link to another host
    // is refused with its address named, and a next link that does not parse as a URL is
    // unreadable.
    const Case cases[] = {
        {"html", "<html/>", unreadable},
        {"array", "[]", unreadable},
        {"value not a list", R"({"value": {"id": "x"}})", unreadable},
        {"no value", R"({"@odata.context": "x"})", unreadable},
        {"next page elsewhere",
         R"({"value": [], "@odata.nextLink": "https://evil.example/v1.0/me/drive/root/children"})",
         QStringLiteral("Refusing to send credentials to https://evil.example/v1.0/me/drive/root/children")},
        {"next page not a URL", R"({"value": [], "@odata.nextLink": "http://[::1"})", unreadable},
    };
    for (const Case& c : cases) {
        Graph g;
        // Installed after Graph's constructor has already connected, so only the listing sees the
        // broken body. Every other path gets 404.
        g.graph.http().setHandler([&c](const FakeHttpServer::Request& r) {
            return QUrl(QString::fromLatin1(r.target)).path().startsWith(QLatin1String("/v1.0/me/drive"))
                       ? FakeHttpServer::Response{200, c.body, {}}
                       : FakeHttpServer::Response{404, {}, {}};
        });
        EXPECT_EQ(failureOf([&] { runTask(g.source.listFolder(QStringLiteral("root"))); }), c.failure)
            << c.name;
    }
    // A next page that points back at itself is not followed forever.
    Graph loop;
    // The next link repeats the first page's own address and query, so following it would never
    // end. The source must stop with its own message.
    const QString self = loop.graph.http().url(QStringLiteral("/v1.0/me/drive/root/children")).toString() +
                         QStringLiteral("?$select=id,name,size,folder,file&$top=200");
    loop.graph.http().setHandler([self](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{
            200, R"({"value": [], "@odata.nextLink": ")" + self.toUtf8() + R"("})", {}};
    });
    EXPECT_EQ(
        failureOf([&] { runTask(loop.source.listFolder(QStringLiteral("root"))); }),
        QStringLiteral("OneDrive sent a next page link it had sent before; the listing was stopped there"));

    // Elements that are not objects or lack a name are left out; sizes of the wrong type are absent.
    Graph g;
    // The bare number 3 and the entry without a name are dropped. A size given as a string or as
    // 2.5 becomes absent. b.mp3 has no id and is kept with an empty one.
    g.graph.http().setHandler([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{
            200,
            R"({"value": [3, {"id": "x"}, {"id": "a", "name": "a.mp3", "size": "9"}, {"name": "b.mp3", "size": 2.5},
                               {"id": "d", "name": "D", "folder": {}}]})",
            {}};
    });
    const std::vector<CloudItem> items = runTask(g.source.listFolder(QStringLiteral("root")));
    EXPECT_EQ(namesOf(items),
              (QStringList{QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("D")}));
    EXPECT_FALSE(items[0].size);
    EXPECT_FALSE(items[1].size);
    EXPECT_TRUE(items[1].id.isEmpty());
    EXPECT_TRUE(items[2].isFolder);
}

TEST(MicrosoftSignIn, TheBrowserFlowConnectsAndTheTokenIsRenewedWithRotation) {
    // Starts signed out. Port 0 leaves the redirect listener on whatever port is free, so only the
    // redirect_uri prefix is checked.
    Graph g(false);
    g.source.setRedirectPort(0);
    g.graph.addFile(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.mp3"));
    QSignalSpy changed(&g.source, &OneDriveSource::tokensChanged);
    runTask(g.source.signIn());
    EXPECT_TRUE(g.source.isSignedIn());
    EXPECT_EQ(g.source.session().refreshToken(), QStringLiteral("M.R3_rt-1"));
    EXPECT_EQ(g.source.accountName(), QStringLiteral("olli@example.com"));
    // The browser reaches the loopback page and gets 200 after the code exchange.
    ASSERT_TRUE(QTest::qWaitFor([&] { return g.browser.done(); }, 5000));
    EXPECT_EQ(g.browser.pageStatus(), 200); // the loopback page
    const QUrlQuery exchange = g.graph.oauth().tokenForms().first();
    EXPECT_TRUE(formValue(exchange, "redirect_uri").startsWith(QStringLiteral("http://127.0.0.1:")));

    // With the access token expired, listing renews it once through the refresh grant and stores
    // the rotated refresh token.
    g.graph.oauth().expireAccessTokens();
    EXPECT_EQ(runTask(g.source.listFolder(QStringLiteral("root"))).size(), 1u);
    EXPECT_EQ(g.graph.oauth().refreshGrants(), 1);
    EXPECT_EQ(g.source.session().refreshToken(), g.graph.oauth().refreshToken()); // the rotated one
    EXPECT_NE(g.graph.oauth().refreshToken(), QStringLiteral("M.R3_rt-1"));
    const QUrlQuery refresh = g.graph.oauth().tokenForms().last();
    EXPECT_EQ(formValue(refresh, "scope"), QStringLiteral("Files.Read offline_access User.Read"));
    // tokensChanged fires once for sign-in and once for renewal.
    EXPECT_EQ(changed.count(), 2); // sign-in and renewal

    // When both tokens fail, listing fails with kReconnect and revoked fires once. The source is
    // then signed out with no account name.
    QSignalSpy revoked(&g.source, &OneDriveSource::revoked);
    g.graph.oauth().expireAccessTokens();
    g.graph.oauth().revokeRefreshToken();
    EXPECT_EQ(failureOf([&] { runTask(g.source.listFolder(QStringLiteral("root"))); }),
              OneDriveSource::kReconnect);
    EXPECT_EQ(revoked.count(), 1);
    EXPECT_FALSE(g.source.isSignedIn());
    EXPECT_FALSE(g.source.accountName());

    // Browser sign-in needs a client id. With an empty one it fails before opening anything.
    OneDriveSource unconfigured(QString(), g.graph.endpoints(), g.browser.opener(), true);
    EXPECT_EQ(failureOf([&] { runTask(unconfigured.signIn()); }),
              QStringLiteral("Sign in with Microsoft needs a build with MICROSOFT_CLIENT_ID"));
}
