/*
 * Runs an authorization-code sign-in through the system browser, then exchanges the returned code,
 * and later refresh tokens, at the provider's token endpoint. signIn builds the authorization
 * address from a fresh PKCE pair and random state. It starts waiting on a RedirectReceiver before
 * opening the browser, then posts the code with its verifier. refresh posts a refresh token. Both
 * go through tokenRequest, which adds the client credentials and sends a form-encoded POST via
 * httpCall. It hands the status and body to parseGrant. m_redirect marks the single sign-in
 * allowed at a time and lets cancel() reach it.
 */
#include "OAuthDesktopFlow.h"

#include "HttpCall.h"
#include "LoopbackRedirect.h"
#include "Pkce.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <memory>
#include <stdexcept>

namespace {

// Names and values are percent-encoded and joined with '&': {grant_type, refresh_token} and
// {scope, "a b"} give grant_type=refresh_token&scope=a%20b.
QByteArray formBody(const QList<std::pair<QString, QString>>& fields) {
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty()) {
            out += '&';
        }
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// A missing or non-string member reads as an empty string.
QString member(const QJsonObject& object, const char* name) {
    return object.value(QLatin1String(name)).toString();
}

// Used as a unique_ptr deleter so the receiver is deleted by the event loop and not inside the
// call that releases it.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

OAuthDesktopFlow::OAuthDesktopFlow(QNetworkAccessManager& network, BrowserOpener openBrowser, QObject* parent)
    : QObject(parent), m_network(network), m_openBrowser(std::move(openBrowser)) {}

OAuthDesktopFlow::~OAuthDesktopFlow() = default;

QUrl OAuthDesktopFlow::authorizationUrl(const OAuthClientConfig& config, const QString& redirectUri,
                                        const QByteArray& state, const QByteArray& challenge) {
    QUrl url = config.authorizeUrl;
    // Starting from the configured address's query keeps any parameters already in authorizeUrl.
    QUrlQuery query(url);
    // Pre-encoding each name and value makes '+', '&', '=' and spaces reach the provider as %2B,
    // %26, %3D and %20; scopes "openid email" are sent as openid%20email.
    const auto add = [&](const QString& name, const QString& value) {
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("client_id"), config.clientId);
    add(QStringLiteral("redirect_uri"), redirectUri);
    add(QStringLiteral("response_type"), QStringLiteral("code"));
    add(QStringLiteral("scope"), config.scopes.join(QLatin1Char(' ')));
    add(QStringLiteral("state"), QString::fromLatin1(state));
    add(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // Extra parameters come after the standard ones and are not deduplicated against them.
    for (const auto& [name, value] : config.extraAuthorizeParams) {
        add(name, value);
    }
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

QCoro::Task<TokenGrant> OAuthDesktopFlow::signIn(OAuthClientConfig config) {
    // A receiver still referenced means another sign-in is waiting for the browser.
    if (m_redirect) {
        throw std::runtime_error("A sign-in is already waiting for the browser");
    }
    auto redirect = std::make_unique<LoopbackRedirect>(config.redirectPath);
    // Binding happens here so that a port already in use throws before any state or browser is
    // involved.
    redirect->listen(config.redirectPort);
    co_return co_await signIn(std::move(config), std::move(redirect));
}

QCoro::Task<TokenGrant> OAuthDesktopFlow::signIn(OAuthClientConfig config,
                                                 std::unique_ptr<RedirectReceiver> receiver) {
    if (m_redirect) {
        throw std::runtime_error("A sign-in is already waiting for the browser");
    }
    // Owned here; the QPointer lets cancel() reach it while the flow waits. Deleted on the
    // next turn of the event loop, whichever way the sign-in ends: the page a listener
    // just wrote to the browser's socket must leave before the socket goes.
    std::unique_ptr<RedirectReceiver, LaterDeleter> redirect(receiver.release());
    // Set before the first suspension, so a second signIn during the wait sees it and throws.
    m_redirect = redirect.get();
    // Its destructor runs however the coroutine ends, by return or by exception.
    struct Forget {
        QPointer<RedirectReceiver>& pending;
        ~Forget() { pending.clear(); } // the next sign-in may start at once
    } forget{m_redirect};
    const Pkce::Pair pkce = Pkce::make();
    // 24 random bytes encode to 32 base64url characters.
    const QByteArray state = Pkce::randomUrlSafe(24);
    const QString redirectUri = redirect->redirectUri();
    const QUrl address = authorizationUrl(config, redirectUri, state, pkce.challenge);

    // Started before the browser, so an answer that comes back at once is not missed.
    QCoro::Task<QString> waiting = redirect->waitForCode(state, m_timeout);
    if (!m_openBrowser(address)) {
        // Cancelling settles the receiver and closes its listener before the exception leaves.
        redirect->cancel();
        throw std::runtime_error(QStringLiteral("Could not open browser for %1 sign-in:\n%2")
                                     .arg(config.providerName, address.toString(QUrl::FullyEncoded))
                                     .toStdString());
    }
    // Rethrows the receiver's failure: state mismatch, refusal, missing code, timeout or
    // cancellation.
    const QString code = co_await std::move(waiting);
    redirect.reset();
    QList<std::pair<QString, QString>> form{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("code_verifier"), QString::fromLatin1(pkce.verifier)}};
    // false: a 400 or 401 on the code exchange becomes a ProviderError, not TokenRefused.
    co_return co_await tokenRequest(std::move(config), std::move(form), false);
}

void OAuthDesktopFlow::cancel() {
    if (m_redirect) {
        m_redirect->cancel();
    }
}

QCoro::Task<TokenGrant> OAuthDesktopFlow::refresh(OAuthClientConfig config, QString refreshToken) {
    QList<std::pair<QString, QString>> form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                            {QStringLiteral("refresh_token"), refreshToken}};
    // Without scopes the member is left out, so the provider keeps the originally granted scope.
    if (!config.scopes.isEmpty()) {
        form.append({QStringLiteral("scope"), config.scopes.join(QLatin1Char(' '))});
    }
    co_return co_await tokenRequest(std::move(config), std::move(form), true);
}

QCoro::Task<TokenGrant> OAuthDesktopFlow::tokenRequest(OAuthClientConfig config,
                                                       QList<std::pair<QString, QString>> form,
                                                       bool refusalMeansRevoked) {
    form.append({QStringLiteral("client_id"), config.clientId});
    // An empty secret is treated like none and not sent.
    if (config.clientSecret && !config.clientSecret->isEmpty()) {
        form.append({QStringLiteral("client_secret"), *config.clientSecret});
    }
    QNetworkRequest request(config.tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("accept", "application/json");
    const HttpReply reply = co_await httpCall(m_network, request, "POST", formBody(form));
    co_return parseGrant(reply.status, reply.body, config.providerName, refusalMeansRevoked);
}

TokenGrant OAuthDesktopFlow::parseGrant(int status, const QByteArray& body, const QString& providerName,
                                        bool refusalMeansRevoked) {
    // A body that is not a JSON object yields an empty object, so every member reads as empty.
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    // A 400 with {"error":"invalid_grant","error_description":"Bad"} gives the reason
    // "invalid_grant (Bad)"; when refusalMeansRevoked is set it is thrown as TokenRefused.
    if (status >= 400) {
        QString reason = member(json, "error");
        const QString description = member(json, "error_description");
        if (reason.isEmpty()) {
            reason = QStringLiteral("status %1").arg(status);
        }
        if (!description.isEmpty()) {
            reason += QStringLiteral(" (") + description + QLatin1Char(')');
        }
        // 400 and 401 are the provider's verdict on the grant; 5xx and the like say nothing about it.
        if (refusalMeansRevoked && (status == 400 || status == 401)) {
            throw TokenRefused(
                QStringLiteral("%1 refused the sign-in token: %2").arg(providerName, reason).toStdString());
        }
        throw ProviderError(QStringLiteral("%1 sign-in failed: %2").arg(providerName, reason), status);
    }
    TokenGrant grant;
    grant.accessToken = member(json, "access_token");
    // A success status without an access token still fails.
    if (grant.accessToken.isEmpty()) {
        throw ProviderError(
            QStringLiteral("%1 sign-in failed: the answer carried no access token").arg(providerName),
            status);
    }
    if (const QString refresh = member(json, "refresh_token"); !refresh.isEmpty()) {
        grant.refreshToken = refresh;
    }
    if (const QString id = member(json, "id_token"); !id.isEmpty()) {
        grant.idToken = id;
    }
    const QJsonValue expiresIn = json.value(QLatin1String("expires_in"));
    // expires_in may arrive as a number or a string; when it is missing, -1 leaves expiresAt
    // empty. A value of 3600 gives now plus one hour, and fractions are cut off.
    const double seconds = expiresIn.isString() ? expiresIn.toString().toDouble() : expiresIn.toDouble(-1);
    if (seconds > 0) {
        grant.expiresAt = QDateTime::currentDateTimeUtc().addSecs(static_cast<qint64>(seconds));
    }
    return grant;
}
