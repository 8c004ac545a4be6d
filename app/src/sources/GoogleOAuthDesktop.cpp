/*
 * Runs the desktop Google sign-in and the token refresh through the shared OAuth desktop flow, and
 * decides which endpoints they use. clientConfig builds the one request description that both
 * signIn and refreshAccessToken hand to the flow, so scopes, redirect port and the offline-access
 * parameters match for both. After a sign-in the e-mail is read from the ID token's payload first.
 * Only when that yields nothing is the userinfo endpoint asked, with the new access token. A
 * failure there leaves the e-mail empty instead of failing the sign-in.
 */
#include "GoogleOAuthDesktop.h"

#include "auth/Destination.h"
#include "auth/HttpCall.h"
#include "core/AppConfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <stdexcept>

GoogleEndpoints GoogleEndpoints::published() {
    return {QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
            QUrl(QStringLiteral("https://oauth2.googleapis.com/token")),
            QUrl(QStringLiteral("https://www.googleapis.com")),
            QUrl(QStringLiteral("https://oauth2.googleapis.com/revoke"))};
}

// Each of the four endpoints can be overridden on its own through AppConfig::providerEndpoint,
// with the published address as its default, so overriding one leaves the other three at Google's
// published addresses.
GoogleEndpoints GoogleEndpoints::configured() {
    const GoogleEndpoints p = published();
    return {AppConfig::providerEndpoint("RIZAZO_GOOGLE_AUTH_URL", p.authorize.toString()),
            AppConfig::providerEndpoint("RIZAZO_GOOGLE_TOKEN_URL", p.token.toString()),
            AppConfig::providerEndpoint("RIZAZO_GOOGLE_API_ORIGIN", p.api.toString()),
            AppConfig::providerEndpoint("RIZAZO_GOOGLE_REVOKE_URL", p.revoke.toString())};
}

GoogleOAuthDesktop::GoogleOAuthDesktop(OAuthDesktopFlow& flow, QNetworkAccessManager& network,
                                       GoogleEndpoints endpoints)
    : m_flow(flow), m_network(network), m_endpoints(std::move(endpoints)) {}

// A function-local static, built once on the first call and shared by every config built
// afterwards.
const QStringList& GoogleOAuthDesktop::scopes() {
    static const QStringList list{QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile"),
                                  QStringLiteral("https://www.googleapis.com/auth/drive.readonly")};
    return list;
}

OAuthClientConfig GoogleOAuthDesktop::clientConfig(const QString& clientId,
                                                   const std::optional<QString>& clientSecret) const {
    OAuthClientConfig config;
    config.providerName = QStringLiteral("Google");
    config.authorizeUrl = m_endpoints.authorize;
    config.tokenUrl = m_endpoints.token;
    config.clientId = clientId;
    config.clientSecret = clientSecret;
    config.scopes = scopes();
    // kRedirectPort unless setRedirectPort changed it; only configs built after that change carry
    // the new port.
    config.redirectPort = m_redirectPort;
    // Offline access gives a refresh token; consent makes Google send it again on a new sign-in.
    config.extraAuthorizeParams = {{QStringLiteral("access_type"), QStringLiteral("offline")},
                                   {QStringLiteral("prompt"), QStringLiteral("consent")}};
    return config;
}

QCoro::Task<GoogleAuthResult> GoogleOAuthDesktop::signIn(QString clientId, std::optional<QString> clientSecret) {
    // Checked before the browser opens, so a build without a client id fails at once and not at
    // Google's page.
    if (clientId.trimmed().isEmpty()) {
        throw std::runtime_error(
            "GOOGLE_CLIENT_ID is not configured. Create a Desktop OAuth client in Google Cloud Console.");
    }
    const TokenGrant grant = co_await m_flow.signIn(clientConfig(clientId, clientSecret));
    // A grant that carries only an access token is refused here, even though the access token
    // alone would work for Drive calls.
    if (!grant.idToken || grant.idToken->isEmpty()) {
        throw std::runtime_error("Google did not return an ID token. Ensure openid scope is allowed.");
    }
    GoogleAuthResult result;
    result.idToken = *grant.idToken;
    result.accessToken = grant.accessToken;
    result.refreshToken = grant.refreshToken;
    result.expiresAt = grant.expiresAt;
    std::optional<QString> email = emailFromIdToken(result.idToken);
    if (!email) {
        email = co_await emailFromUserInfo(result.accessToken);
    }
    result.email = email.value_or(QString());
    co_return result;
}

// Built from the same clientConfig as signIn, so the refresh reaches the same token endpoint with
// the same client id and secret.
QCoro::Task<TokenGrant> GoogleOAuthDesktop::refreshAccessToken(QString clientId, std::optional<QString> clientSecret,
                                                               QString refreshToken) {
    co_return co_await m_flow.refresh(clientConfig(clientId, clientSecret), std::move(refreshToken));
}

std::optional<QString> GoogleOAuthDesktop::emailFromIdToken(const QString& idToken) {
    const QStringList parts = idToken.split(QLatin1Char('.'));
    if (parts.size() < 2) {
        return std::nullopt;
    }
    // A JWT payload is base64url without padding; '=' is added up to a multiple of four so the
    // aborting decoder accepts it, e.g. a 22-character payload gets two.
    QByteArray payload = parts[1].toLatin1();
    while (payload.size() % 4 != 0) {
        payload += '=';
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    const QJsonValue email = doc.object().value(QLatin1String("email"));
    // A parse error leaves an empty object, whose "email" is not a string; both checks lead to no
    // e-mail.
    if (error.error != QJsonParseError::NoError || !email.isString()) {
        return std::nullopt;
    }
    return email.toString();
}

QCoro::Task<std::optional<QString>> GoogleOAuthDesktop::emailFromUserInfo(QString accessToken) {
    QUrl url = m_endpoints.api;
    url.setPath(QStringLiteral("/oauth2/v2/userinfo"));
    // The token is attached only when the userinfo address passes the same destination check as
    // the Drive calls; otherwise no request is sent and the e-mail stays unknown.
    if (!Destination::mayCarryCredentials(url, m_endpoints.api, AppConfig::allowsLoopbackHttp())) {
        co_return std::nullopt;
    }
    QNetworkRequest request(url);
    request.setRawHeader("authorization", "Bearer " + accessToken.toUtf8());
    // Redirects are not followed, so the bearer header is not sent on to a redirect target; a
    // redirect reply has a non-200 status and gives no e-mail.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::optional<QString> email;
    try {
        const HttpReply reply = co_await httpCall(m_network, request, "GET");
        const QJsonValue value = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("email"));
        if (reply.status == 200 && value.isString()) {
            email = value.toString();
        }
    } catch (const std::exception&) {
        // The e-mail is a courtesy: the sign-in goes on without it.
    }
    co_return email;
}
