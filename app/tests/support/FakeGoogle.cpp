/*
 * Fakes Google's OAuth and Drive v3 over FakeHttpServer. handle routes the consent page to
 * authorize, which redirects to the caller's loopback address with a code tied to the PKCE
 * challenge and the redirect URI, or with an error chosen by consent. token trades that code, or
 * the refresh token, for a fresh access token. revoke removes tokens, and every other path needs a
 * Bearer token from the valid set before userinfo or drive answers. Public settings such as
 * consent, tokenEndpointDown, expireAfterListPages, the delays and mediaAnswers shape failures and
 * timing, and counters record what arrived.
 */
#include "FakeGoogle.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>

namespace {

// Compact JSON with its content type set.
FakeHttpServer::Response json(int status, const QJsonObject& body) {
    return {status, QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}}};
}

// The HTTP status is repeated as error.code beside the message.
FakeHttpServer::Response driveError(int status, const QString& message) {
    return json(status, QJsonObject{{QStringLiteral("error"),
                                     QJsonObject{{QStringLiteral("code"), status},
                                                 {QStringLiteral("message"), message}}}});
}

QString queryValue(const QUrlQuery& query, const char* name) {
    // Fully decoded, so percent escapes are undone before any comparison.
    return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

// Three dot-joined parts: a base64url header with alg none, a base64url payload carrying the
// email, and a literal signature. Padding is left off. It is used unless idTokenFor is set.
QByteArray unsignedIdToken(const QString& email) {
    const auto part = [](const QJsonObject& o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64(QByteArray::Base64UrlEncoding |
                                                                        QByteArray::OmitTrailingEquals);
    };
    return part({{QStringLiteral("alg"), QStringLiteral("none")}}) + '.' +
           part({{QStringLiteral("email"), email}}) + ".sig";
}

} // namespace

FakeGoogle::FakeGoogle() : m_browser(new QNetworkAccessManager) {
    m_http.setHandler([this](const FakeHttpServer::Request& request) { return handle(request); });
}

FakeGoogle::~FakeGoogle() {
    delete m_browser;
}

GoogleEndpoints FakeGoogle::endpoints() const {
    // The authorization page, the token endpoint, the API base and the revocation endpoint.
    return {m_http.url(QStringLiteral("/o/oauth2/v2/auth")), m_http.url(QStringLiteral("/token")),
            m_http.url(QString()), m_http.url(QStringLiteral("/revoke"))};
}

void FakeGoogle::addFolder(const QString& id, const QString& parent, const QString& name) {
    m_items.append({id, parent, name, QStringLiteral("application/vnd.google-apps.folder"), std::nullopt, false, {}});
}

void FakeGoogle::addFile(const QString& id, const QString& parent, const QString& name, const QString& mime,
                         std::optional<qint64> size, bool trashed, QByteArray content) {
    m_items.append({id, parent, name, mime, size, trashed, std::move(content)});
}

// Tokens are numbered from 1. Earlier tokens stay in the valid set, so several can be valid at
// once.
QString FakeGoogle::issueAccessToken() {
    m_lastIssued = QStringLiteral("ya29.fake-%1").arg(++m_issued);
    m_validTokens.insert(m_lastIssued);
    return m_lastIssued;
}

OAuthDesktopFlow::BrowserOpener FakeGoogle::browser() {
    return [this](const QUrl& address) {
        // Cleared on each visit, so a test can wait for this request's status. The opener reports
        // success at once, before any answer arrives.
        m_browserDone = false;
        QNetworkReply* reply = m_browser->get(QNetworkRequest(address));
        // The reply is the context object, so the handler goes away with the reply.
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            m_browserStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            m_browserDone = true;
            reply->deleteLater();
        });
        return true;
    };
}

FakeHttpServer::Response FakeGoogle::handle(const FakeHttpServer::Request& request) {
    const QUrl url(QString::fromLatin1(request.target));
    const QString path = url.path();
    if (path == QLatin1String("/o/oauth2/v2/auth")) {
        return authorize(url);
    }
    if (path == QLatin1String("/token") && request.method == "POST") {
        return token(request);
    }
    if (path == QLatin1String("/revoke") && request.method == "POST") {
        // Google's revocation endpoint: the token in a form body, no Authorization header.
        const QString revoked = queryValue(QUrlQuery(QString::fromUtf8(request.body)), "token");
        // Recorded before validation, so rejected attempts appear too.
        m_revoked << revoked;
        if (request.header("content-type") != "application/x-www-form-urlencoded" || revoked.isEmpty()) {
            return json(400, {{QStringLiteral("error"), QStringLiteral("invalid_request")}});
        }
        // Revoking the refresh token ends refresh grants and empties every access token. Any other
        // token must currently be valid.
        if (revoked == m_refreshToken) {
            m_refreshRevoked = true;
            m_validTokens.clear();
        } else if (!m_validTokens.remove(revoked)) {
            return json(400, {{QStringLiteral("error"), QStringLiteral("invalid_token")}});
        }
        return json(200, {});
    }
    // Every request that gets here is recorded, including those rejected just below.
    m_authorizations.append(request.header("authorization"));
    const QString bearer = QString::fromLatin1(request.header("authorization")).mid(7);
    if (!request.header("authorization").startsWith("Bearer ") || !m_validTokens.contains(bearer)) {
        return driveError(401, QStringLiteral("Request had invalid authentication credentials."));
    }
    if (path == QLatin1String("/oauth2/v2/userinfo")) {
        return json(200, {{QStringLiteral("email"), email}});
    }
    if (path.startsWith(QLatin1String("/drive/v3/files"))) {
        return drive(request, url);
    }
    return driveError(404, QStringLiteral("Not found"));
}

FakeHttpServer::Response FakeGoogle::authorize(const QUrl& url) {
    const QUrlQuery query(url);
    const QString redirect = queryValue(query, "redirect_uri");
    // Every field must match exactly, the scope string included in its order, and the redirect
    // must point to a loopback port.
    const bool wellFormed = queryValue(query, "client_id") == clientId &&
                            queryValue(query, "response_type") == QLatin1String("code") &&
                            queryValue(query, "code_challenge_method") == QLatin1String("S256") &&
                            !queryValue(query, "code_challenge").isEmpty() &&
                            queryValue(query, "scope") == QLatin1String("openid email profile "
                                                                        "https://www.googleapis.com/auth/drive.readonly") &&
                            redirect.startsWith(QLatin1String("http://127.0.0.1:"));
    if (!wellFormed) {
        return {400, "invalid_request", {}};
    }
    QUrl back(redirect);
    QUrlQuery answer;
    // wrongState swaps the echoed state for another value.
    const QString state = consent == Consent::wrongState ? QStringLiteral("forged") : queryValue(query, "state");
    // deny sends an error with an optional description, noCode sends neither a code nor an error,
    // and in every case the state is added.
    if (consent == Consent::deny) {
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        if (denyDescription) {
            answer.addQueryItem(QStringLiteral("error_description"),
                                QString::fromLatin1(QUrl::toPercentEncoding(*denyDescription)));
        }
    } else if (consent != Consent::noCode) {
        // Numbering follows the count of unredeemed codes, so once code-1 is redeemed, the next
        // authorization issues code-1 again.
        const QString code = QStringLiteral("code-%1").arg(m_challenges.size() + 1);
        m_challenges.insert(code, queryValue(query, "code_challenge"));
        m_redirectUris.insert(code, redirect);
        answer.addQueryItem(QStringLiteral("code"), code);
    }
    answer.addQueryItem(QStringLiteral("state"), state);
    back.setQuery(answer);
    return {302, {}, {{"Location", back.toEncoded()}}};
}

FakeHttpServer::Response FakeGoogle::token(const FakeHttpServer::Request& request) {
    const QUrlQuery form(QString::fromUtf8(request.body));
    // The client id is checked before the grant type.
    if (queryValue(form, "client_id") != clientId) {
        return json(401, {{QStringLiteral("error"), QStringLiteral("invalid_client")}});
    }
    const QString grant = queryValue(form, "grant_type");
    QJsonObject answer{{QStringLiteral("token_type"), QStringLiteral("Bearer")},
                       {QStringLiteral("expires_in"), expiresInSeconds}};
    if (grant == QLatin1String("authorization_code")) {
        const QString code = queryValue(form, "code");
        const QByteArray verifier = queryValue(form, "code_verifier").toLatin1();
        // S256 check: the unpadded base64url SHA-256 of the verifier must equal the challenge
        // stored with the code.
        const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // An unknown code, a wrong verifier or a different redirect URI all give invalid_grant.
        if (!m_challenges.contains(code) || m_challenges.value(code).toLatin1() != challenge ||
            m_redirectUris.value(code) != queryValue(form, "redirect_uri")) {
            return json(400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                              {QStringLiteral("error_description"), QStringLiteral("Bad code or verifier")}});
        }
        m_challenges.remove(code); // a code is good once
        answer.insert(QStringLiteral("access_token"), issueAccessToken());
        // Every code exchange hands out the same refresh token.
        answer.insert(QStringLiteral("refresh_token"), m_refreshToken);
        answer.insert(QStringLiteral("id_token"),
                      QString::fromLatin1(idTokenFor ? idTokenFor(email) : unsignedIdToken(email)));
        return json(200, answer);
    }
    if (grant == QLatin1String("refresh_token")) {
        // Counted before the outage check, so failed attempts count too.
        ++m_refreshGrants;
        if (tokenEndpointDown) {
            return {503, "unavailable", {}};
        }
        // Once revoked, even the right refresh token is refused.
        if (m_refreshRevoked || queryValue(form, "refresh_token") != m_refreshToken) {
            return json(400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                              {QStringLiteral("error_description"), QStringLiteral("Token has been expired or revoked.")}});
        }
        // A refresh answer carries no refresh or id token.
        answer.insert(QStringLiteral("access_token"), issueAccessToken());
        return json(200, answer);
    }
    return json(400, {{QStringLiteral("error"), QStringLiteral("unsupported_grant_type")}});
}

FakeHttpServer::Response FakeGoogle::drive(const FakeHttpServer::Request& request, const QUrl& url) {
    const QUrlQuery query(url);
    const QString path = url.path();
    if (path == QLatin1String("/drive/v3/files")) {
        // q = "'<id>' in parents and trashed = false"
        const QString q = queryValue(query, "q");
        const qsizetype end = q.indexOf(QStringLiteral("' in parents and trashed = false"));
        // The query, fields and spaces must be exactly the strings the program sends.
        if (!q.startsWith(QLatin1Char('\'')) || end < 0 ||
            queryValue(query, "fields") != QLatin1String("nextPageToken, files(id, name, mimeType, size)") ||
            queryValue(query, "spaces") != QLatin1String("drive")) {
            return driveError(400, QStringLiteral("Invalid query"));
        }
        // For "'abc' in parents and trashed = false", end is 4 and mid(1, 3) yields "abc".
        const QString parent = q.mid(1, end - 1);
        QList<Item> children;
        for (const Item& item : m_items) {
            if (item.parent == parent && !item.trashed) {
                children.append(item);
            }
        }
        // Sorted only when asked: folders first, then names compared by UTF-16 code units.
        // Otherwise children keep insertion order.
        if (queryValue(query, "orderBy") == QLatin1String("folder,name")) {
            std::stable_sort(children.begin(), children.end(), [](const Item& a, const Item& b) {
                const bool af = a.mime.endsWith(QLatin1String("folder"));
                const bool bf = b.mime.endsWith(QLatin1String("folder"));
                return af != bf ? af : a.name < b.name;
            });
        }
        // A positive pageSize member overrides the request. Otherwise the requested size is
        // clamped to 1 to 1000, so a missing value gives 1.
        const int pageSize =
            this->pageSize > 0 ? this->pageSize : std::clamp(queryValue(query, "pageSize").toInt(), 1, 1000);
        // The page token is the offset as text, and its absence means 0.
        const int offset = queryValue(query, "pageToken").toInt();
        QJsonArray files;
        for (int i = offset; i < std::min<int>(offset + pageSize, children.size()); ++i) {
            const Item& item = children[i];
            QJsonObject file{{QStringLiteral("id"), item.id},
                             {QStringLiteral("name"), item.name},
                             {QStringLiteral("mimeType"), item.mime}};
            if (item.size) {
                // Size is sent as text, as Drive sends it.
                file.insert(QStringLiteral("size"), QString::number(*item.size));
            }
            files.append(file);
        }
        QJsonObject answer{{QStringLiteral("files"), files}};
        // With 250 children and 100 per page, the tokens are "100", then "200", then none.
        if (offset + pageSize < children.size()) {
            answer.insert(QStringLiteral("nextPageToken"), QString::number(offset + pageSize));
        }
        // Equality fires once, on that page, and the page itself is still served.
        if (++m_listPages == expireAfterListPages) {
            expireAccessTokens();
        }
        FakeHttpServer::Response page = json(200, answer);
        page.delayMs = listPageDelayMs;
        return page;
    }
    // The id is the percent-decoded rest of the path.
    const QString id = QUrl::fromPercentEncoding(path.mid(QStringLiteral("/drive/v3/files/").size()).toUtf8());
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const Item& i) { return i.id == id; });
    if (it == m_items.end()) {
        return driveError(404, QStringLiteral("File not found: ") + id);
    }
    if (queryValue(query, "alt") == QLatin1String("media")) {
        ++m_mediaRequests;
        // Queued answers go out first, one per request, in order.
        if (!mediaAnswers.isEmpty()) {
            return mediaAnswers.takeFirst();
        }
        FakeHttpServer::Response part = FakeHttpServer::servePart(request, it->content, it->mime.toLatin1());
        part.delayMs = mediaDelayMs;
        return part;
    }
    // Trashed items are still found here and report their trashed flag.
    return json(200, {{QStringLiteral("id"), it->id}, {QStringLiteral("trashed"), it->trashed}});
}
