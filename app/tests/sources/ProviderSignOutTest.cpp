// Signing a source out forgets its tokens at once and asks the provider, where it
// offers a way, to revoke them: without waiting, so a provider that never answers
// never holds up a disconnect or a sign-out.

#include "sources/DropboxSource.h"
#include "sources/GoogleDriveSource.h"

#include "support/AsyncTest.h"
#include "support/FakeDropbox.h"
#include "support/FakeGoogle.h"
#include "support/QtPrinters.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

std::unique_ptr<GoogleDriveSource> signedInDrive(FakeGoogle& google, bool withRefreshToken) {
    auto source = std::make_unique<GoogleDriveSource>(
        google.clientId, google.endpoints(), [](const QUrl&) { return false; }, true);
    source->session().accept(TokenGrant{QStringLiteral("unused"), std::nullopt, std::nullopt, std::nullopt});
    source->restoreRefreshToken(QStringLiteral("rt-google-1"));
    runTask(source->session().renew());
    if (!withRefreshToken) {
        source->session().setRefreshToken(std::nullopt);
    }
    return source;
}

int requestsTo(FakeHttpServer& http, const QByteArray& path) {
    int n = 0;
    for (const FakeHttpServer::Request& r : http.requests()) {
        n += r.target.startsWith(path) ? 1 : 0;
    }
    return n;
}

} // namespace

TEST(ProviderSignOut, GoogleIsAskedToRevokeTheGrantAndNothingWaitsForIt) {
    struct Case {
        const char* name;
        bool withRefreshToken;
        bool answered;
    };
    const Case cases[] = {{"refresh token in hand", true, true},
                          {"only an access token", false, true},
                          {"Google never answers", true, false}};
    for (const Case& c : cases) {
        FakeGoogle google;
        auto source = signedInDrive(google, c.withRefreshToken);
        const QString access = *source->session().accessToken();
        if (!c.answered) {
            google.http().holdWhen([](const FakeHttpServer::Request& r) { return r.target == "/revoke"; });
        }
        source->signOut();
        // Forgotten at once, whatever Google does with the request.
        EXPECT_FALSE(source->session().canAuthorize()) << c.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return google.revokedTokens().size() == 1; }, 5000)) << c.name;
        EXPECT_EQ(google.revokedTokens().front(), c.withRefreshToken ? QStringLiteral("rt-google-1") : access)
            << c.name;
        const FakeHttpServer::Request& revoke = google.http().requests().last();
        EXPECT_EQ(revoke.method, "POST") << c.name;
        EXPECT_TRUE(revoke.header("authorization").isEmpty()) << c.name;
        EXPECT_EQ(requestsTo(google.http(), "/revoke"), 1) << c.name;
        if (c.answered) {
            // The grant is gone at Google too: the old access token no longer opens Drive.
            source->connectWithAccessToken(access, QString());
            EXPECT_THROW(runTask(source->listFolder(QStringLiteral("root"))), ProviderError) << c.name;
        }
        // A source that goes while its request waits takes the request along.
        source.reset();
    }
}

TEST(ProviderSignOut, DropboxRevokesTheAccessTokenItWasSignedInWith) {
    for (const bool answered : {true, false}) {
        FakeDropbox dropbox;
        auto source = dropbox.connectedSource();
        const QString access = *source->session().accessToken();
        if (!answered) {
            dropbox.http().holdWhen(
                [](const FakeHttpServer::Request& r) { return r.target == "/2/auth/token/revoke"; });
        }
        source->signOut();
        EXPECT_FALSE(source->session().canAuthorize());
        ASSERT_TRUE(QTest::qWaitFor([&] { return dropbox.revokedTokens().size() == 1; }, 5000));
        EXPECT_EQ(dropbox.revokedTokens().front(), access);
        const FakeHttpServer::Request& revoke = dropbox.http().requests().last();
        EXPECT_EQ(revoke.method, "POST");
        EXPECT_EQ(revoke.header("content-type"), "application/json");
        EXPECT_EQ(revoke.body, "null");
        if (answered) {
            // Revoked at Dropbox: the token no longer opens anything there.
            source->restore(access, std::nullopt, std::nullopt);
            EXPECT_THROW(runTask(source->listFolder(QString())), std::exception);
        }
    }
}
