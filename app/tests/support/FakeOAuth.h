#pragma once

#include "support/FakeHttpServer.h"

#include "auth/OAuthDesktopFlow.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QNetworkAccessManager;

// The OAuth side of a provider stand-in: an authorization endpoint that answers with
// a redirect carrying a code (or a refusal), and a token endpoint that checks the
// client, the redirect address and the PKCE verifier, issues access tokens and
// renews them with a refresh token. Tokens can be made to expire and the refresh
// token to be revoked.
class FakeOAuth {
public:
    enum class Consent { grant, deny, wrongState, noCode };

    explicit FakeOAuth(QString tokenPrefix, QString refreshToken);

    QString clientId;
    Consent consent = Consent::grant;
    qint64 expiresInSeconds = 3600;
    bool tokenEndpointDown = false;   // refreshes answer 503, like an outage
    bool rotateRefreshTokens = false; // each refresh hands out a new refresh token

    // The authorization page: `accepted` judges the provider's own parameters.
    FakeHttpServer::Response authorize(const QUrl& url,
                                       const std::function<bool(const QUrlQuery&)>& accepted);
    FakeHttpServer::Response token(const FakeHttpServer::Request& request);
    // A bearer token this stand-in issued and still accepts; records the header.
    bool authorized(const FakeHttpServer::Request& request);

    void expireAccessTokens() { m_validTokens.clear(); }
    void revokeRefreshToken() { m_refreshRevoked = true; }
    void acceptToken(const QString& token) { m_validTokens.insert(token); }

    int refreshGrants() const { return m_refreshGrants; }
    int codeGrants() const { return m_codeGrants; }
    QString lastIssuedAccessToken() const { return m_lastIssued; }
    QString refreshToken() const { return m_refreshToken; }
    // The form of every token request, in order.
    const QList<QUrlQuery>& tokenForms() const { return m_tokenForms; }
    // The Authorization header of each API request, in order.
    const QList<QByteArray>& authorizations() const { return m_authorizations; }

private:
    QString issueAccessToken();

    QString m_tokenPrefix;
    QString m_refreshToken;
    QHash<QString, QString> m_challenges;   // code -> PKCE challenge
    QHash<QString, QString> m_redirectUris; // code -> redirect_uri
    QSet<QString> m_validTokens;
    bool m_refreshRevoked = false;
    int m_issued = 0;
    int m_refreshGrants = 0;
    int m_codeGrants = 0;
    int m_codes = 0;
    QString m_lastIssued;
    QList<QUrlQuery> m_tokenForms;
    QList<QByteArray> m_authorizations;
};

// Plays the user's browser: loads the authorization address and follows its
// redirect. An http(s) redirect (a loopback listener) is loaded too; an address of
// another scheme goes to `schemeHandler`, as the desktop would hand it to the program
// registered for that scheme.
class FakeBrowser {
public:
    using SchemeHandler = std::function<void(const QUrl&)>;

    explicit FakeBrowser(SchemeHandler schemeHandler = {});
    ~FakeBrowser();

    OAuthDesktopFlow::BrowserOpener opener();
    int pageStatus() const { return m_status; }
    bool done() const { return m_done; }
    int opened() const { return m_opened; }

private:
    void load(const QUrl& address, int hops);

    std::unique_ptr<QNetworkAccessManager> m_network;
    SchemeHandler m_schemeHandler;
    int m_status = 0;
    bool m_done = false;
    int m_opened = 0;
};

FakeHttpServer::Response jsonResponse(int status, const QJsonObject& body);
QString formValue(const QUrlQuery& query, const char* name);
