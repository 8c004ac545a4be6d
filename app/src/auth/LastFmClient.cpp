/*
 * Signs and posts calls to the Last.fm web service and reads its JSON answers. call() adds the
 * method, key and signature, form-encodes the parameters and posts them through httpCall. It turns
 * error fields, HTTP failures and non-JSON bodies into LastFmError. getToken and getSession build
 * the sign-in on top of call(), and authorizationUrl gives the page the user approves between the
 * two.
 */
#include "LastFmClient.h"

#include "auth/Destination.h"
#include "auth/HttpCall.h"
#include "core/Errors.h"

#include <QCryptographicHash>
#include <QUrlQuery>

#include <boost/json.hpp>

#include <algorithm>

namespace {

QString textOf(const boost::json::value* v) {
    // A missing or non-string field reads as an empty string, which callers treat as absent.
    if (!v || !v->is_string()) {
        return {};
    }
    const auto& s = v->as_string();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The body as a JSON object, or none when it is not one.
std::optional<boost::json::object> objectOf(const QByteArray& body) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(std::string_view(body.constData(), size_t(body.size())), ec);
    // A parse error, or any JSON type other than an object such as an array, yields no object.
    if (ec || !v.is_object()) {
        return std::nullopt;
    }
    return std::move(v.as_object());
}

// Form encoding: every byte but the unreserved ones percent-encoded (a '+' in a title
// must stay a plus).
QByteArray formField(const QString& text) {
    return text.toUtf8().toPercentEncoding();
}

} // namespace

LastFmError::LastFmError(int code, int status, const QString& message)
    : std::runtime_error(message.toStdString()), m_code(code), m_status(status) {}

bool LastFmError::temporary() const {
    // Code 0 means the answer carried no service error code, so the HTTP status decides: 503 or
    // 429 is temporary, 404 is not.
    switch (m_code) {
    case 8:  // operation failed, most likely the backend
    case 11: // service offline
    case 16: // temporarily unavailable
    case 29: // rate limit exceeded
        return true;
    case 0:
        return m_status >= 500 || m_status == 429;
    default:
        return false;
    }
}

LastFmClient::LastFmClient(QNetworkAccessManager& network, LastFmEndpoints endpoints,
                           LastFmCredentials credentials, bool allowLoopbackHttp)
    : m_network(network), m_endpoints(std::move(endpoints)), m_credentials(std::move(credentials)),
      m_allowLoopbackHttp(allowLoopbackHttp) {}

QString LastFmClient::signature(const LastFmParams& params, const QString& secret) {
    LastFmParams sorted;
    for (const auto& p : params) {
        if (p.first != QLatin1String("format") && p.first != QLatin1String("callback")) {
            sorted.append(p);
        }
    }
    // The service sorts by the names' bytes; a stable sort keeps repeated names in order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first.toUtf8() < b.first.toUtf8(); });
    // Example: the params token=t, method=auth.getSession and api_key=k sort as api_key, method,
    // token. That gives "api_keykmethodauth.getSessiontokent", followed by the secret before
    // hashing.
    QByteArray text;
    for (const auto& p : sorted) {
        text += p.first.toUtf8();
        text += p.second.toUtf8();
    }
    text += secret.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QCoro::Task<QByteArray> LastFmClient::call(QString method, LastFmParams params) {
    if (!m_credentials.complete()) {
        throw StateError(QStringLiteral("Last.fm is not configured in this build"));
    }
    // The session key and the signature go only to the configured service over https
    // (plain http only to a loopback stand-in in development builds).
    if (!Destination::mayCarryCredentials(m_endpoints.api, m_endpoints.api, m_allowLoopbackHttp)) {
        throw StateError(QStringLiteral("The Last.fm address must use https"));
    }
    params.append({QStringLiteral("method"), method});
    params.append({QStringLiteral("api_key"), m_credentials.apiKey});
    // The signature covers method and api_key because they are appended first. api_sig is added
    // only after it is computed and format after that, so neither of them is signed.
    params.append({QStringLiteral("api_sig"), signature(params, m_credentials.secret)});
    params.append({QStringLiteral("format"), QStringLiteral("json")});
    QByteArray body;
    for (const auto& [name, value] : params) {
        if (!body.isEmpty()) {
            body += '&';
        }
        body += formField(name) + '=' + formField(value);
    }
    QNetworkRequest request(m_endpoints.api);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    QCoro::Task<HttpReply> sending = httpCall(m_network, request, QByteArrayLiteral("POST"), body);
    const HttpReply reply = co_await std::move(sending);
    const std::optional<boost::json::object> answer = objectOf(reply.body);
    if (answer) {
        // The error field is checked before the HTTP status, so a service code wins: an answer
        // with status 403 and error 9 throws code 9, which sessionInvalid() recognises.
        if (const boost::json::value* code = answer->if_contains("error")) {
            // A code sent as a string is converted; text that is not a number becomes 0.
            const int number = code->is_int64() ? int(code->as_int64()) : textOf(code).toInt();
            QString message = textOf(answer->if_contains("message"));
            if (message.isEmpty()) {
                message = QStringLiteral("Last.fm error %1").arg(number);
            }
            throw LastFmError(number, reply.status, message);
        }
    }
    // A non-2xx status without an error field throws code 0, which temporary() then judges by the
    // status.
    if (reply.status < 200 || reply.status >= 300) {
        throw LastFmError(0, reply.status, QStringLiteral("Last.fm answered with HTTP %1").arg(reply.status));
    }
    if (!answer) {
        throw LastFmError(0, reply.status, QStringLiteral("Last.fm sent an answer that is not JSON"));
    }
    co_return reply.body;
}

QCoro::Task<QString> LastFmClient::getToken() {
    QCoro::Task<QByteArray> calling = call(QStringLiteral("auth.getToken"), {});
    const QByteArray body = co_await std::move(calling);
    // call() returns only bodies that parsed as a JSON object, so dereferencing objectOf here
    // holds.
    const QString token = textOf(objectOf(body)->if_contains("token"));
    if (token.isEmpty()) {
        throw LastFmError(0, 200, QStringLiteral("Last.fm sent no token"));
    }
    co_return token;
}

QCoro::Task<LastFmSession> LastFmClient::getSession(QString token) {
    QCoro::Task<QByteArray> calling =
        call(QStringLiteral("auth.getSession"), {{QStringLiteral("token"), token}});
    const QByteArray body = co_await std::move(calling);
    const boost::json::object answer = *objectOf(body);
    const boost::json::value* session = answer.if_contains("session");
    LastFmSession out;
    if (session && session->is_object()) {
        out.name = textOf(session->as_object().if_contains("name"));
        out.key = textOf(session->as_object().if_contains("key"));
    }
    // Both name and key must be present; a session object that lacks either counts as no session.
    if (out.key.isEmpty() || out.name.isEmpty()) {
        throw LastFmError(0, 200, QStringLiteral("Last.fm sent no session"));
    }
    co_return out;
}

QUrl LastFmClient::authorizationUrl(const QString& token) const {
    // setQuery replaces the whole query, so any query already on the authorize endpoint is
    // dropped.
    QUrl url = m_endpoints.authorize;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("api_key"), m_credentials.apiKey);
    query.addQueryItem(QStringLiteral("token"), token);
    url.setQuery(query);
    return url;
}
