#pragma once

#include "support/FakeHttpServer.h"

#include "auth/OAuthDesktopFlow.h"
#include "sources/GoogleOAuthDesktop.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// Google on a loopback port, as far as the program uses it: the authorization
// endpoint (redirects to the app's loopback address with a code), the token endpoint
// (checks the PKCE verifier, issues and refreshes tokens), Drive v3 files list/get/media
// with paging, and userinfo. Access tokens can be made to expire and the refresh
// token to be revoked. browser() plays the user's browser.
class FakeGoogle {
public:
    enum class Consent { grant, deny, wrongState, noCode };

    FakeGoogle();
    ~FakeGoogle();

    GoogleEndpoints endpoints() const;
    FakeHttpServer& http() { return m_http; }

    // Drive content. The root folder is "root".
    void addFolder(const QString& id, const QString& parent, const QString& name);
    void addFile(const QString& id, const QString& parent, const QString& name, const QString& mime,
                 std::optional<qint64> size = 1000, bool trashed = false, QByteArray content = {});

    QString clientId = QStringLiteral("test-client.apps.example");
    QString email = QStringLiteral("gina@example.com");
    Consent consent = Consent::grant;
    // Sent as "error_description" beside "error=access_denied" when consent is denied.
    std::optional<QString> denyDescription;
    qint64 expiresInSeconds = 3599;
    // Files per Drive list page: 0 serves the page size the program asks for.
    int pageSize = 0;
    // The ID token for a sign-in; an unsigned one with the e-mail unless set.
    std::function<QByteArray(const QString& email)> idTokenFor;

    // Every access token issued so far is refused from now on.
    void expireAccessTokens() { m_validTokens.clear(); }
    void revokeRefreshToken() { m_refreshRevoked = true; }
    // The token endpoint answers 503 for refreshes, like an outage.
    bool tokenEndpointDown = false;
    // Once this many Drive list pages were served, every access token expires (a
    // token running out in the middle of a walk).
    int expireAfterListPages = -1;
    // Each Drive list page answers this much later, like a slow provider.
    int listPageDelayMs = 0;

    // File contents (alt=media) are served in parts as Range headers ask. The next media
    // requests get these answers instead, in order (a 429, a 503, ...).
    QList<FakeHttpServer::Response> mediaAnswers;
    // Each media answer goes out this much later, like a distant provider.
    int mediaDelayMs = 0;
    int mediaRequests() const { return m_mediaRequests; }

    int refreshGrants() const { return m_refreshGrants; }
    // The "token" of every revocation request, in order.
    const QStringList& revokedTokens() const { return m_revoked; }
    int listPagesServed() const { return m_listPages; }
    QString lastIssuedAccessToken() const { return m_lastIssued; }
    // The Authorization header of each Drive and userinfo request, in order.
    const QList<QByteArray>& authorizations() const { return m_authorizations; }

    // Plays the browser: follows the authorization address and its redirect to the
    // app. Records the status of the page the app answered with.
    OAuthDesktopFlow::BrowserOpener browser();
    int browserStatus() const { return m_browserStatus; }
    bool browserDone() const { return m_browserDone; }

private:
    struct Item {
        QString id;
        QString parent;
        QString name;
        QString mime;
        std::optional<qint64> size;
        bool trashed = false;
        QByteArray content;
    };
    FakeHttpServer::Response handle(const FakeHttpServer::Request& request);
    FakeHttpServer::Response authorize(const QUrl& url);
    FakeHttpServer::Response token(const FakeHttpServer::Request& request);
    FakeHttpServer::Response drive(const FakeHttpServer::Request& request, const QUrl& url);
    QString issueAccessToken();

    FakeHttpServer m_http;
    QNetworkAccessManager* m_browser;
    QList<Item> m_items;
    QHash<QString, QString> m_challenges;   // code -> PKCE challenge
    QHash<QString, QString> m_redirectUris; // code -> redirect_uri
    QSet<QString> m_validTokens;
    QString m_refreshToken = QStringLiteral("rt-google-1");
    bool m_refreshRevoked = false;
    int m_issued = 0;
    int m_refreshGrants = 0;
    int m_listPages = 0;
    int m_mediaRequests = 0;
    QString m_lastIssued;
    QList<QByteArray> m_authorizations;
    QStringList m_revoked;
    int m_browserStatus = 0;
    bool m_browserDone = false;
};
