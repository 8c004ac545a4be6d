#pragma once

#include "auth/OAuthDesktopFlow.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;

// Google's OAuth endpoints and the Google APIs origin (Drive, userinfo).
struct GoogleEndpoints {
    QUrl authorize;
    QUrl token;
    QUrl api;
    QUrl revoke; // empty: tokens are not revoked

    static GoogleEndpoints published();
    // The published ones; development builds take RIZAZO_GOOGLE_AUTH_URL,
    // RIZAZO_GOOGLE_TOKEN_URL, RIZAZO_GOOGLE_API_ORIGIN and RIZAZO_GOOGLE_REVOKE_URL
    // from the environment.
    static GoogleEndpoints configured();
};

// The result of a Google sign-in.
struct GoogleAuthResult {
    QString idToken;
    QString accessToken;
    QString email; // "" when it could not be learned
    std::optional<QString> refreshToken;
    std::optional<QDateTime> expiresAt;
};

// The desktop Google sign-in: the system browser with a loopback redirect, the four
// scopes, the ID token's e-mail (or the userinfo call), and the refresh grant.
class GoogleOAuthDesktop {
public:
    static constexpr quint16 kRedirectPort = 8787;

    GoogleOAuthDesktop(OAuthDesktopFlow& flow, QNetworkAccessManager& network, GoogleEndpoints endpoints);

    static const QStringList& scopes();
    OAuthClientConfig clientConfig(const QString& clientId, const std::optional<QString>& clientSecret) const;
    // Tests bind a free port instead of the registered one.
    void setRedirectPort(quint16 port) { m_redirectPort = port; }

    QCoro::Task<GoogleAuthResult> signIn(QString clientId, std::optional<QString> clientSecret);
    QCoro::Task<TokenGrant> refreshAccessToken(QString clientId, std::optional<QString> clientSecret,
                                               QString refreshToken);

    // The "email" claim of an ID token's payload, read without checking the signature
    // (the account server checks it); none when the token is not readable.
    static std::optional<QString> emailFromIdToken(const QString& idToken);
    QCoro::Task<std::optional<QString>> emailFromUserInfo(QString accessToken);

private:
    OAuthDesktopFlow& m_flow;
    QNetworkAccessManager& m_network;
    GoogleEndpoints m_endpoints;
    quint16 m_redirectPort = kRedirectPort;
};
