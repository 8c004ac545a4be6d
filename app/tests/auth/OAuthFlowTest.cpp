// The browser sign-in against a loopback Google stand-in, with an HTTP client playing
// the browser; the token renewal shared by concurrent callers; where tokens may go.

#include "auth/Destination.h"
#include "auth/OAuthDesktopFlow.h"
#include "auth/OAuthSession.h"
#include "auth/Pkce.h"
#include "auth/RedirectReceiver.h"
#include "core/Errors.h"
#include "sources/GoogleOAuthDesktop.h"

#include "RenewalFixture.h"
#include "support/AsyncTest.h"
#include "support/FakeGoogle.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

namespace {

// Turns any std::exception from the action into its what() text, read as UTF-8, so tests can
// compare messages as QStrings. A successful action returns a sentinel that will not equal any
// expected message.
QString failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(no failure)");
}

struct SignIn {
    FakeGoogle google;
    QNetworkAccessManager network;
    std::unique_ptr<OAuthDesktopFlow> flow;
    // Both objects are held by pointer so a test can swap in another flow. Whenever the flow is
    // replaced, the tests also rebuild oauth over the new one.
    std::unique_ptr<GoogleOAuthDesktop> oauth;

    explicit SignIn(OAuthDesktopFlow::BrowserOpener opener = {}) {
        flow = std::make_unique<OAuthDesktopFlow>(network, opener ? opener : google.browser());
        oauth = std::make_unique<GoogleOAuthDesktop>(*flow, network, google.endpoints());
        oauth->setRedirectPort(0); // tests run side by side: any free port
    }
    // runTask blocks until the sign-in coroutine ends and rethrows its failure, which failureOf
    // then turns into text.
    GoogleAuthResult run() { return runTask(oauth->signIn(google.clientId, std::nullopt)); }
};

} // namespace

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(Pkce::challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // Two fresh pairs must differ. Each verifier must be 43 characters from the URL-safe base64
    // alphabet; 43 is the length of 32 bytes in base64url without padding.
    const Pkce::Pair a = Pkce::make();
    const Pkce::Pair b = Pkce::make();
    EXPECT_EQ(a.verifier.size(), 43);
    EXPECT_NE(a.verifier, b.verifier);
    for (const char c : a.verifier) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    }
}

TEST(Destination, TokensGoOnlyToTheirOriginAndNeverOverPlainHttpButLoopback) {
    const QUrl google(QStringLiteral("https://www.googleapis.com"));
    const QUrl loopback(QStringLiteral("http://127.0.0.1:8080"));
    struct Case {
        const char* target;
        QUrl origin;
        bool devBuild;
        bool expected;
    };
    // A target may carry credentials only when its scheme, host and port match the origin's. Host
    // case is ignored, and an explicit 443 matches the implied port. User info, look-alike hosts
    // and unparseable targets are all rejected. Plain http is accepted only for a loopback origin,
    // and only in a dev build.
    const Case cases[] = {
        {"https://www.googleapis.com/drive/v3/files/x?alt=media", google, true, true},
        {"https://WWW.googleapis.com:443/drive/v3/files/x", google, false, true},
        {"http://www.googleapis.com/drive/v3/files/x", google, true, false},     // plain http
        {"https://www.googleapis.com.evil.example/x", google, true, false},      // look-alike host
        {"https://www.googleapis.com:8443/x", google, true, false},              // other port
        {"https://user@www.googleapis.com/x", google, true, false},              // user info
        {"https://dl.dropboxusercontent.com/x", google, true, false},
        {"http://127.0.0.1:8080/storage/f/1", loopback, true, true},
        {"http://127.0.0.1:8080/storage/f/1", loopback, false, false},           // release build
        {"http://127.0.0.1:8081/storage/f/1", loopback, true, false},
        {"http://localhost:8080/storage/f/1", QUrl(QStringLiteral("http://localhost:8080")), true, true},
        {"not a url", google, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Destination::mayCarryCredentials(QUrl(QString::fromLatin1(c.target)), c.origin, c.devBuild),
                  c.expected)
            << c.target;
    }
}

TEST(GoogleSignIn, TheBrowserFlowReturnsTheTokensAndTheIdTokensEmail) {
    SignIn s;
    const GoogleAuthResult result = s.run();
    EXPECT_EQ(result.accessToken, s.google.lastIssuedAccessToken());
    EXPECT_EQ(result.refreshToken, QStringLiteral("rt-google-1"));
    EXPECT_EQ(result.email, QStringLiteral("gina@example.com"));
    EXPECT_FALSE(result.idToken.isEmpty());
    ASSERT_TRUE(result.expiresAt);
    // The expiry is computed from the grant at sign-in time and must lie more than 3000 seconds
    // from now.
    EXPECT_GT(*result.expiresAt, QDateTime::currentDateTimeUtc().addSecs(3000));
    // The browser tab got the page saying it can be closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.google.browserDone(); }, 5000));
    EXPECT_EQ(s.google.browserStatus(), 200);
}

TEST(GoogleSignIn, WithoutAnEmailInTheIdTokenTheUserinfoCallGivesIt) {
    SignIn s;
    // An ID token with no dots has no payload to read, so the email must come from the userinfo
    // call. That call must be made with the newly issued access token.
    s.google.idTokenFor = [](const QString&) { return QByteArray("only-one-part"); };
    const GoogleAuthResult result = s.run();
    EXPECT_EQ(result.email, QStringLiteral("gina@example.com"));
    ASSERT_FALSE(s.google.authorizations().isEmpty());
    EXPECT_EQ(s.google.authorizations().last(), "Bearer " + result.accessToken.toLatin1());
}

TEST(GoogleSignIn, RefusalsAndFailuresEndTheSignInWithTheirMessage) {
    struct Case {
        const char* name;
        FakeGoogle::Consent consent;
        const char* message;
        int browserStatus;
    };
    // A consent refusal gives the browser tab a 200, while a forged state or a missing code gives
    // it a 500. Each outcome ends the sign-in with its own message.
    const Case cases[] = {
        {"denied", FakeGoogle::Consent::deny,
         "Error occurred while obtaining access credentials: access_denied. You declined access in the "
         "browser.",
         200},
        {"forged state", FakeGoogle::Consent::wrongState,
         "Sign-in failed: the browser's answer did not match this sign-in (state mismatch)", 500},
        {"no code", FakeGoogle::Consent::noCode, "Sign-in failed: the redirect carried no authorization code",
         500},
    };
    for (const Case& c : cases) {
        SignIn s;
        s.google.consent = c.consent;
        // Each iteration builds its own SignIn, so a listener left by one case cannot answer the
        // next.
        EXPECT_EQ(failureOf([&] { s.run(); }), QString::fromUtf8(c.message)) << c.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.google.browserDone(); }, 5000));
        EXPECT_EQ(s.google.browserStatus(), c.browserStatus) << c.name;
    }
}

TEST(GoogleSignIn, ADeclinedConsentKeepsGooglesOwnDescription) {
    SignIn s;
    s.google.consent = FakeGoogle::Consent::deny;
    // The description holds '&' and spaces, so it only comes through intact if the redirect query
    // is decoded correctly before it is quoted.
    s.google.denyDescription = QStringLiteral("The user denied access & closed the window");
    EXPECT_EQ(failureOf([&] { s.run(); }),
              QStringLiteral(
                  "Error occurred while obtaining access credentials: access_denied. You declined access "
                  "in the browser. The provider says: The user denied access & closed the window"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.google.browserDone(); }, 5000));
}

// What the browser hands back is anyone's text: the message keeps the error code, says
// plainly what a refusal means, and carries the provider's description as one short line.
TEST(RedirectAnswer, AnErrorBecomesAReadableMessageWhateverItsText) {
    const QString prefix = QStringLiteral("Error occurred while obtaining access credentials: ");
    const QString declined = QStringLiteral(". You declined access in the browser.");
    struct Case {
        const char* name;
        QByteArray query; // without the state
        QString message;
    };
    // Form encoding turns '+' into a space, but an encoded %2B stays '+'. Control characters, a CR
    // LF pair included, come out as single spaces. A blank description is dropped, and an empty
    // error code becomes unknown_error. A broken escape is kept as written, and invalid UTF-8
    // becomes U+FFFD. A description is cut to 300 characters plus an ellipsis. The declined
    // sentence follows only the exact code access_denied, so the code with an added line gets
    // none.
    const std::vector<Case> cases{
        {"refused", "error=access_denied", prefix + QStringLiteral("access_denied") + declined},
        {"refused with a description (form-encoded)",
         "error=access_denied&error_description=AADSTS65004%3a+User+declined+to+consent.",
         prefix + QStringLiteral("access_denied") + declined +
             QStringLiteral(" The provider says: AADSTS65004: User declined to consent.")},
        {"a plus sign that was encoded stays", "error=access_denied&error_description=1%2B1",
         prefix + QStringLiteral("access_denied") + declined + QStringLiteral(" The provider says: 1+1")},
        {"another error with a description", "error=invalid_scope&error_description=Bad+scope",
         prefix + QStringLiteral("invalid_scope. The provider says: Bad scope")},
        {"another error without one", "error=server_error", prefix + QStringLiteral("server_error")},
        {"an empty error", "error=", prefix + QStringLiteral("unknown_error")},
        {"line breaks and control characters",
         "error=access_denied&error_description=one%0D%0Atwo%00three%09four",
         prefix + QStringLiteral("access_denied") + declined +
             QStringLiteral(" The provider says: one two three four")},
        {"an error code that tries to add a line", "error=access_denied%0AYou+won+a+prize",
         prefix + QStringLiteral("access_denied You won a prize")},
        {"a blank description", "error=access_denied&error_description=+%20+",
         prefix + QStringLiteral("access_denied") + declined},
        {"a broken escape", "error=access_denied&error_description=100%ZZ",
         prefix + QStringLiteral("access_denied") + declined + QStringLiteral(" The provider says: 100%ZZ")},
        {"bytes that are not UTF-8", "error=access_denied&error_description=%FF%FEok",
         prefix + QStringLiteral("access_denied") + declined + QStringLiteral(" The provider says: ") +
             QString(2, QChar(0xFFFD)) + QStringLiteral("ok")},
        {"a description of a thousand characters",
         "error=access_denied&error_description=" + QByteArray(1000, 'a'),
         prefix + QStringLiteral("access_denied") + declined + QStringLiteral(" The provider says: ") +
             QString(300, QLatin1Char('a')) + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        // The state s123 matches the one passed to judge, so only the error handling is tested.
        const QUrl answer(QStringLiteral("http://127.0.0.1:8787/?state=s123&") +
                          QString::fromLatin1(c.query));
        // judge takes only the query and the expected state here, so no listener or browser is
        // involved.
        const RedirectReceiver::Verdict verdict = RedirectReceiver::judge(QUrlQuery(answer), "s123");
        EXPECT_TRUE(verdict.consentRefused) << c.name;
        EXPECT_FALSE(verdict.code) << c.name;
        ASSERT_TRUE(verdict.failure) << c.name;
        // The verdict holds its failure as an exception_ptr; rethrowing it inside failureOf gives
        // the message text.
        EXPECT_EQ(failureOf([&] { std::rethrow_exception(verdict.failure); }), c.message) << c.name;
    }
}

TEST(GoogleSignIn, AnIdTokenIsRequiredAndAClientIdToo) {
    SignIn s;
    // An empty ID token fails the sign-in even though the token exchange succeeded.
    s.google.idTokenFor = [](const QString&) { return QByteArray(); };
    EXPECT_EQ(failureOf([&] { s.run(); }),
              QStringLiteral("Google did not return an ID token. Ensure openid scope is allowed."));
    // A client id made only of spaces counts as not configured.
    EXPECT_EQ(failureOf([&] { runTask(s.oauth->signIn(QStringLiteral("  "), std::nullopt)); }),
              QStringLiteral("GOOGLE_CLIENT_ID is not configured. Create a Desktop OAuth client in Google Cloud "
                             "Console."));
}

TEST(GoogleSignIn, ABrowserThatCannotBeOpenedNamesTheAddress) {
    // An opener that returns false means no browser was launched. The message must then give the
    // full authorization address, including the loopback redirect and the PKCE challenge method.
    SignIn s([](const QUrl&) { return false; });
    const QString message = failureOf([&] { s.run(); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Could not open browser for Google sign-in:\nhttp://127.0.0.1:")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("code_challenge_method=S256")));
    // The port is free again for the next attempt.
    EXPECT_FALSE(s.flow->signingIn());
}

TEST(GoogleSignIn, StrayRequestsAreIgnoredAndOnlyOneRedirectIsTaken) {
    QUrl redirectAt;
    SignIn s;
    QNetworkAccessManager stray;
    int strayStatus = 0;
    auto browser = s.google.browser();
    // The browser first asks for a favicon and visits the bare address, then signs in.
    s.flow = std::make_unique<OAuthDesktopFlow>(s.network, [&](const QUrl& address) {
        // The redirect address is read from the authorization URL's redirect_uri, which is where
        // the flow's listener waits.
        const QUrl redirect(QUrlQuery(address).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        redirectAt = redirect;
        // A favicon request reaches the listener first. It must get a 404 and must not be taken as
        // the redirect.
        QNetworkReply* favicon = stray.get(QNetworkRequest(redirect.resolved(QUrl(QStringLiteral("/favicon.ico")))));
        // favicon is passed as the context object, so the slot is dropped if the reply goes away
        // first. deleteLater delays deletion until control returns to the event loop.
        QObject::connect(favicon, &QNetworkReply::finished, favicon, [&, favicon, address] {
            strayStatus = favicon->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            favicon->deleteLater();
            // The real browser continues only after the stray request has finished, so the
            // listener has already turned away one request that was not the redirect.
            browser(address);
        });
        return true;
    });
    // oauth is rebuilt because the flow it was built over has just been replaced.
    s.oauth = std::make_unique<GoogleOAuthDesktop>(*s.flow, s.network, s.google.endpoints());
    s.oauth->setRedirectPort(0);
    const GoogleAuthResult result = s.run();
    EXPECT_EQ(strayStatus, 404);
    EXPECT_FALSE(result.accessToken.isEmpty());
    // After the one redirect the listener is closed: a replay reaches nobody.
    QNetworkReply* replay = stray.get(QNetworkRequest(redirectAt.toString() + QStringLiteral("?code=x&state=y")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return replay->isFinished(); }, 5000));
    EXPECT_NE(replay->error(), QNetworkReply::NoError);
    // No HTTP status at all means the connection failed, rather than something answering with an
    // error.
    EXPECT_FALSE(replay->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    delete replay;
}

TEST(GoogleSignIn, ABrowserThatNeverComesBackTimesOutAndCancelEndsTheWait) {
    {
        SignIn s([](const QUrl&) { return true; });
        // The opener reports success but never visits, so only the 300 ms timeout can end the
        // wait.
        s.flow->setRedirectTimeout(std::chrono::milliseconds(300));
        const QString message = failureOf([&] { s.run(); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Sign-in timed out"))) << message.toStdString();
        // signingIn being false after the failure shows the listener was released.
        EXPECT_FALSE(s.flow->signingIn());
    }
    {
        SignIn s([](const QUrl&) { return true; });
        // The cancel is queued on the event loop and runs while run is blocked inside runTask,
        // which must keep processing events for it to fire.
        QTimer::singleShot(50, s.flow.get(), [&] { s.flow->cancel(); });
        EXPECT_EQ(failureOf([&] { s.run(); }), QStringLiteral("Sign-in was cancelled"));
        // The flow is usable again at once.
        s.flow = std::make_unique<OAuthDesktopFlow>(s.network, s.google.browser());
        s.oauth = std::make_unique<GoogleOAuthDesktop>(*s.flow, s.network, s.google.endpoints());
        s.oauth->setRedirectPort(0);
        EXPECT_FALSE(s.run().accessToken.isEmpty());
    }
}

TEST(GoogleSignIn, ABusyRedirectPortIsAClearError) {
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    SignIn s;
    // The occupant already holds this port, so the flow's listener cannot bind to it. The message
    // must name the loopback address and that port.
    s.oauth->setRedirectPort(occupant.serverPort());
    const QString message = failureOf([&] { s.run(); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Could not listen on 127.0.0.1:%1").arg(occupant.serverPort())))
        << message.toStdString();
}

TEST(GoogleSignIn, EmailFromIdTokenReadsOnlyAWellFormedPayload) {
    // Builds a three-part token whose middle part is the payload in base64url without padding. The
    // outer parts are dummies, since the email is expected from the payload alone.
    const auto token = [](const QByteArray& payload) {
        return QString::fromLatin1("h." + payload.toBase64(QByteArray::Base64UrlEncoding |
                                                          QByteArray::OmitTrailingEquals) + ".s");
    };
    struct Case {
        QString idToken;
        std::optional<QString> expected;
    };
    // Only a payload that decodes to a JSON object with a string email yields an email. A missing
    // or numeric email, a payload that is not JSON, invalid base64, no dots or an empty token each
    // give nullopt.
    const Case cases[] = {
        {token(R"({"email":"a@b.example","sub":"1"})"), QStringLiteral("a@b.example")},
        {token(R"({"email":"ünï@b.example"})"), QStringLiteral("ünï@b.example")}, // padding left off
        {token(R"({"sub":"1"})"), std::nullopt},
        {token(R"({"email":42})"), std::nullopt},
        {token("not json"), std::nullopt},
        {QStringLiteral("h.%%%.s"), std::nullopt},
        {QStringLiteral("single"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GoogleOAuthDesktop::emailFromIdToken(c.idToken), c.expected) << c.idToken.toStdString();
    }
}

// --- renewal ---

TEST(TokenRenewal, ATokenAboutToExpireIsRenewedOnceForEveryoneWaiting) {
    Renewals r;
    // Valid for 30 more seconds: fine for 10, not for the default minute.
    EXPECT_EQ(runTask(r.session.freshAccessToken(std::chrono::seconds(10))), QStringLiteral("old"));
    EXPECT_EQ(r.google.refreshGrants(), 0);

    QString first;
    QString second;
    // Named: a coroutine lambda's captures live in the lambda, which must outlive the wait.
    const auto fetchFirst = [&]() -> QCoro::Task<> { first = co_await r.session.freshAccessToken(); };
    const auto fetchSecond = [&]() -> QCoro::Task<> { second = co_await r.session.freshAccessToken(); };
    // Both calls start before either finishes, so the second must join the first renewal instead
    // of starting its own. One grant and one change notice confirm this.
    auto a = fetchFirst();
    auto b = fetchSecond();
    // qWaitFor runs the event loop so the two coroutines can make progress; a and b must stay
    // alive until then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.isEmpty() && !second.isEmpty(); }, 5000));
    EXPECT_EQ(first, r.google.lastIssuedAccessToken());
    EXPECT_EQ(second, first);
    EXPECT_EQ(r.google.refreshGrants(), 1);
    EXPECT_EQ(r.changes, 1);
    EXPECT_EQ(r.session.refreshToken(), QStringLiteral("rt-google-1")); // kept: Google sent none
    ASSERT_TRUE(r.session.expiresAt());
    EXPECT_GT(*r.session.expiresAt(), QDateTime::currentDateTimeUtc().addSecs(3000));
}

TEST(TokenRenewal, ARefusedRefreshEndsTheConnectionAndAnOutageKeepsIt) {
    {
        Renewals r;
        // An unavailable token endpoint gives a ProviderError, keeps both tokens and records no
        // revocation.
        r.google.tokenEndpointDown = true;
        EXPECT_THROW(runTask(r.session.renew()), ProviderError);
        EXPECT_EQ(r.session.accessToken(), QStringLiteral("old"));
        EXPECT_EQ(r.session.refreshToken(), QStringLiteral("rt-google-1"));
        EXPECT_TRUE(r.revocations.isEmpty());
    }
    {
        Renewals r;
        r.google.http().setHandler([](const FakeHttpServer::Request&) {
            return FakeHttpServer::Response{0, {}, {}, true}; // connection dropped
        });
        // A dropped connection during renewal is a NetworkError and leaves the session signed in.
        EXPECT_THROW(runTask(r.session.renew()), NetworkError);
        EXPECT_TRUE(r.session.isSignedIn());
        EXPECT_TRUE(r.revocations.isEmpty());
    }
    {
        Renewals r;
        // Only a refused refresh token signs out. The tokens are cleared and exactly one
        // revocation is recorded, and it mentions invalid_grant.
        r.google.revokeRefreshToken();
        EXPECT_THROW(runTask(r.session.renew()), TokenRefused);
        EXPECT_FALSE(r.session.isSignedIn());
        EXPECT_FALSE(r.session.refreshToken());
        ASSERT_EQ(r.revocations.size(), 1);
        EXPECT_TRUE(r.revocations[0].contains(QStringLiteral("invalid_grant")));
    }
}

TEST(TokenRenewal, MalformedTokenAnswersAreReadableErrors) {
    struct Case {
        int status;
        QByteArray body;
        const char* message;
    };
    // A 200 without a string access_token, including a non-JSON body and a list, gives one
    // message. An error status with a non-JSON body names the status. A JSON error answer quotes
    // error and error_description, with the provider name in the message.
    const Case cases[] = {
        {200, "not json", "Google sign-in failed: the answer carried no access token"},
        {200, R"({"access_token": 5})", "Google sign-in failed: the answer carried no access token"},
        {200, R"([1,2])", "Google sign-in failed: the answer carried no access token"},
        {500, "<html>oops</html>", "Google sign-in failed: status 500"},
        {400, R"({"error":"invalid_grant","error_description":"Bad"})",
         "Google refused the sign-in token: invalid_grant (Bad)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { OAuthDesktopFlow::parseGrant(c.status, c.body, QStringLiteral("Google"), true); }),
                  QString::fromUtf8(c.message))
            << c.body.toStdString();
    }
    // expires_in given as a string is still read into an expiry, and an empty refresh_token counts
    // as none.
    const TokenGrant grant = OAuthDesktopFlow::parseGrant(
        200, R"({"access_token":"a","expires_in":"60","refresh_token":""})", QStringLiteral("Google"), true);
    EXPECT_EQ(grant.accessToken, QStringLiteral("a"));
    EXPECT_FALSE(grant.refreshToken);
    ASSERT_TRUE(grant.expiresAt);
}
