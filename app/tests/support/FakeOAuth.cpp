#include "FakeOAuth.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

FakeHttpServer::Response jsonResponse(int status, const QJsonObject& body) {
    return {
        status, QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}}};
}

// Values come back fully percent-decoded, so checks compare plain text; a missing item yields an
// empty string.
QString formValue(const QUrlQuery& query, const char* name) {
    return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

FakeOAuth::FakeOAuth(QString tokenPrefix, QString refreshToken)
    : m_tokenPrefix(std::move(tokenPrefix)), m_refreshToken(std::move(refreshToken)) {}

// Tokens are numbered from 1 per instance, e.g. prefix "g" gives "g-1", then "g-2"; each is
// accepted until expireAccessTokens() clears the set.
QString FakeOAuth::issueAccessToken() {
    m_lastIssued = QStringLiteral("%1-%2").arg(m_tokenPrefix).arg(++m_issued);
    m_validTokens.insert(m_lastIssued);
    return m_lastIssued;
}

// The header is recorded whether or not it is accepted; the 7 skipped bytes are "Bearer ", so only
// the token after them is looked up.
bool FakeOAuth::authorized(const FakeHttpServer::Request& request) {
    const QByteArray header = request.header("authorization");
    m_authorizations.append(header);
    return header.startsWith("Bearer ") && m_validTokens.contains(QString::fromLatin1(header.mid(7)));
}

FakeHttpServer::Response FakeOAuth::authorize(const QUrl& url,
                                              const std::function<bool(const QUrlQuery&)>& accepted) {
    const QUrlQuery query(url);
    const QString redirect = formValue(query, "redirect_uri");
    // An S256 challenge is the unpadded base64url form of a 32-byte SHA-256 digest, hence exactly
    // 43 characters; `accepted` adds the provider's own checks.
    const bool wellFormed = formValue(query, "client_id") == clientId &&
                            formValue(query, "response_type") == QLatin1String("code") &&
                            formValue(query, "code_challenge_method") == QLatin1String("S256") &&
                            formValue(query, "code_challenge").size() == 43 &&
                            formValue(query, "state").size() >= 16 && accepted(query);
    if (!wellFormed) {
        return {400, "invalid_request", {}};
    }
    QUrl back(redirect);
    QUrlQuery answer;
    // wrongState returns a real code with a different state, noCode returns only the state, and
    // deny returns an error in place of a code.
    const QString state =
        consent == Consent::wrongState ? QStringLiteral("forged") : formValue(query, "state");
    if (consent == Consent::deny) {
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
    } else if (consent != Consent::noCode) {
        // The code is tied to its challenge and redirect address so that token() can demand the
        // matching verifier and redirect_uri.
        const QString code = QStringLiteral("code-%1").arg(++m_codes);
        m_challenges.insert(code, formValue(query, "code_challenge"));
        m_redirectUris.insert(code, redirect);
        answer.addQueryItem(QStringLiteral("code"), code);
    }
    answer.addQueryItem(QStringLiteral("state"), state);
    back.setQuery(answer);
    return {302, {}, {{"Location", back.toEncoded()}}};
}

FakeHttpServer::Response FakeOAuth::token(const FakeHttpServer::Request& request) {
    // The form is recorded before any check, so tokenForms() includes refused requests; a public
    // client must send a form body and no Authorization header.
    const QUrlQuery form(QString::fromUtf8(request.body));
    m_tokenForms.append(form);
    if (request.header("content-type") != "application/x-www-form-urlencoded" ||
        !request.header("authorization").isEmpty()) {
        return jsonResponse(400, {{QStringLiteral("error"), QStringLiteral("invalid_request")}});
    }
    if (formValue(form, "client_id") != clientId) {
        return jsonResponse(400, {{QStringLiteral("error"), QStringLiteral("invalid_client")}});
    }
    const QString grant = formValue(form, "grant_type");
    QJsonObject answer{{QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("expires_in"), expiresInSeconds}};
    if (grant == QLatin1String("authorization_code")) {
        const QString code = formValue(form, "code");
        const QByteArray verifier = formValue(form, "code_verifier").toLatin1();
        const QByteArray challenge =
            QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // An unknown code, a verifier that doesn't hash to the stored challenge, or another
        // redirect_uri gives invalid_grant, and the code stays redeemable after such a failure.
        if (!m_challenges.contains(code) || m_challenges.value(code).toLatin1() != challenge ||
            m_redirectUris.value(code) != formValue(form, "redirect_uri")) {
            return jsonResponse(
                400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                      {QStringLiteral("error_description"), QStringLiteral("Bad code or verifier")}});
        }
        m_challenges.remove(code); // a code is good once
        ++m_codeGrants;
        answer.insert(QStringLiteral("access_token"), issueAccessToken());
        answer.insert(QStringLiteral("refresh_token"), m_refreshToken);
        return jsonResponse(200, answer);
    }
    if (grant == QLatin1String("refresh_token")) {
        // Counted before the outage check, so refreshGrants() includes attempts answered with 503.
        ++m_refreshGrants;
        if (tokenEndpointDown) {
            return {503, "unavailable", {}};
        }
        if (m_refreshRevoked || formValue(form, "refresh_token") != m_refreshToken) {
            return jsonResponse(
                400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                      {QStringLiteral("error_description"), QStringLiteral("refresh token revoked")}});
        }
        answer.insert(QStringLiteral("access_token"), issueAccessToken());
        if (rotateRefreshTokens) {
            // The new name comes from the grant count, e.g. prefix "g" on the third refresh gives
            // "g-rt-3"; the previous refresh token is refused from then on.
            m_refreshToken = QStringLiteral("%1-rt-%2").arg(m_tokenPrefix).arg(m_refreshGrants);
            answer.insert(QStringLiteral("refresh_token"), m_refreshToken);
        }
        return jsonResponse(200, answer);
    }
    return jsonResponse(400, {{QStringLiteral("error"), QStringLiteral("unsupported_grant_type")}});
}

FakeBrowser::FakeBrowser(SchemeHandler schemeHandler)
    : m_network(std::make_unique<QNetworkAccessManager>()), m_schemeHandler(std::move(schemeHandler)) {}

FakeBrowser::~FakeBrowser() = default;

OAuthDesktopFlow::BrowserOpener FakeBrowser::opener() {
    return [this](const QUrl& address) {
        ++m_opened;
        m_done = false;
        load(address, 0);
        return true;
    };
}

void FakeBrowser::load(const QUrl& address, int hops) {
    QNetworkRequest request(address);
    // Manual redirects let each hop's status and Location be read here instead of Qt following
    // them.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, hops] {
        reply->deleteLater();
        m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl location = QUrl::fromEncoded(reply->rawHeader("location"));
        // The first load plus at most five redirects; a further 3xx ends the chain with its status
        // kept in pageStatus().
        if (m_status / 100 == 3 && location.isValid() && hops < 5) {
            const QString scheme = location.scheme();
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
                load(location, hops + 1);
                return;
            }
            if (m_schemeHandler) {
                m_schemeHandler(location);
            }
        }
        // Reached on a final page, a handed-off scheme or the hop limit; a followed http(s) hop
        // returns earlier, so done() waits for the last load.
        m_done = true;
    });
}
