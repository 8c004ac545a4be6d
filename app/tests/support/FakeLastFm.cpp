/*
 * Acts as the Last.fm 2.0 API and its web authorization page on a loopback port. Sign-in runs in
 * order: auth.getToken issues a token, a GET of the auth page marks it allowed, and
 * auth.getSession exchanges it once for a session key bound to the current userName. API calls
 * must be form-encoded POSTs and pass the format, api_key and MD5 signature checks before the
 * scripted outages and failures or the method itself apply. The track methods need a live session
 * key, and their results are recorded as now-playing entries or scrobble batches with the
 * session's user.
 */
#include "support/FakeLastFm.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QUrlQuery>

#include <algorithm>

namespace {

using Params = QList<std::pair<QString, QString>>;

FakeHttpServer::Response json(int status, const QJsonObject& body) {
    return {status,
            QJsonDocument(body).toJson(QJsonDocument::Compact),
            {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}}};
}

// Last.fm's error shape: a numeric code and a message, sent as HTTP 400 unless another status is
// given.
FakeHttpServer::Response error(int code, const QString& message, int status = 400) {
    return json(status, {{QStringLiteral("error"), code}, {QStringLiteral("message"), message}});
}

// application/x-www-form-urlencoded: '+' is a space, then percent-decoding.
QString formDecode(QByteArray text) {
    // '+' is replaced first so that an encoded plus survives: "a+b%2Bc" decodes to "a b+c".
    text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

// Keeps order and duplicates and skips empty segments from "&&". A pair without '=' keeps its
// whole text as the name, with a null value.
Params parseForm(const QByteArray& body) {
    Params out;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const qsizetype eq = pair.indexOf('=');
        out.append({formDecode(pair.left(eq)), eq < 0 ? QString() : formDecode(pair.mid(eq + 1))});
    }
    return out;
}

// The first match wins. A missing name gives a null string, so only has() tells absent from empty.
QString valueOf(const Params& params, const QString& name) {
    for (const auto& [n, v] : params) {
        if (n == name) {
            return v;
        }
    }
    return {};
}

bool has(const Params& params, const QString& name) {
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

} // namespace

FakeLastFm::FakeLastFm() : m_http([this](const FakeHttpServer::Request& r) { return handle(r); }) {}

LastFmEndpoints FakeLastFm::endpoints() const {
    return {m_http.url(QStringLiteral("/2.0/")), m_http.url(QStringLiteral("/api/auth/"))};
}

QString FakeLastFm::addSession() {
    // m_serial is shared with tokens, so after getToken issues token-1 the session becomes
    // session-2. The key stays bound to the userName set at this moment.
    const QString key = QStringLiteral("session-%1").arg(++m_serial);
    m_sessions.insert(key);
    m_sessionUsers.insert(key, userName);
    return key;
}

QString FakeLastFm::expectedSignature(const Params& params, const QString& secret) {
    // A repeated name keeps its last value here.
    QMap<QByteArray, QByteArray> sorted; // QMap orders its keys by their bytes
    for (const auto& [name, value] : params) {
        if (name != QLatin1String("format") && name != QLatin1String("callback") &&
            name != QLatin1String("api_sig")) {
            sorted.insert(name.toUtf8(), value.toUtf8());
        }
    }
    QByteArray text;
    for (auto it = sorted.cbegin(); it != sorted.cend(); ++it) {
        // Name and value are joined with no separator; with api_key=k, method=m and secret s the
        // MD5 input is "api_keykmethodms".
        text += it.key() + it.value();
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(text + secret.toUtf8(), QCryptographicHash::Md5).toHex());
}

FakeHttpServer::Response FakeLastFm::handle(const FakeHttpServer::Request& request) {
    const QUrl target(QString::fromUtf8(request.target));
    if (request.method == "GET" && target.path() == QLatin1String("/api/auth/")) {
        // The user, signed in to Last.fm, allows the application access to the token.
        const QUrlQuery query(target);
        const QString token = query.queryItemValue(QStringLiteral("token"));
        // A matching api_key and an issued, unexchanged token are required; allowing a token does
        // not use it up.
        if (query.queryItemValue(QStringLiteral("api_key")) != apiKey || !m_tokens.contains(token)) {
            return {400, QByteArrayLiteral("<html>Invalid token</html>"), {}};
        }
        m_allowedTokens.insert(token);
        return {200, QByteArrayLiteral("<html>Application authenticated</html>"), {}};
    }
    if (target.path() != QLatin1String("/2.0/")) {
        return {404, {}, {}};
    }
    if (request.method != "POST") {
        return error(3, QStringLiteral("Invalid Method - write methods must be POSTed"), 405);
    }
    // Only the content type is checked; the body is parsed as form data either way.
    if (!request.header("content-type").startsWith("application/x-www-form-urlencoded")) {
        return error(6, QStringLiteral("Invalid parameters - form data expected"));
    }
    return call(parseForm(request.body));
}

FakeHttpServer::Response FakeLastFm::call(const Params& params) {
    const QString method = valueOf(params, QStringLiteral("method"));
    // Recorded before any check, so rejected calls appear among the methods too.
    m_methods << method;
    if (valueOf(params, QStringLiteral("format")) != QLatin1String("json")) {
        return error(6, QStringLiteral("Invalid parameters - this stand-in answers JSON only"));
    }
    if (valueOf(params, QStringLiteral("api_key")) != apiKey) {
        return error(10, QStringLiteral("Invalid API key - You must be granted a valid key by last.fm"), 403);
    }
    // The signature is checked before unavailable and failWith, so a bad signature still counts
    // during a scripted outage.
    if (!has(params, QStringLiteral("api_sig")) ||
        valueOf(params, QStringLiteral("api_sig")) != expectedSignature(params, secret)) {
        ++m_badSignatures;
        return error(13, QStringLiteral("Invalid method signature supplied"), 403);
    }
    if (unavailable) {
        return {503, QByteArrayLiteral("<html>Service Unavailable</html>"), {}};
    }
    if (failWith) {
        // The scripted error code travels in the body of an HTTP 200.
        return error(*failWith, QStringLiteral("Scripted failure %1").arg(*failWith), 200);
    }
    if (method == QLatin1String("auth.getToken")) {
        const QString token = QStringLiteral("token-%1").arg(++m_serial);
        m_tokens.insert(token);
        return json(200, {{QStringLiteral("token"), token}});
    }
    if (method == QLatin1String("auth.getSession")) {
        const QString token = valueOf(params, QStringLiteral("token"));
        if (!m_tokens.contains(token)) {
            return error(4, QStringLiteral("Invalid authentication token supplied"), 403);
        }
        if (!m_allowedTokens.contains(token)) {
            return error(14, QStringLiteral("Unauthorized Token - This token has not been authorized"), 403);
        }
        // The token is consumed, so a second exchange of it fails with error 4.
        m_tokens.remove(token);
        m_allowedTokens.remove(token);
        const QString key = addSession();
        return json(200, {{QStringLiteral("session"), QJsonObject{{QStringLiteral("name"), userName},
                                                                  {QStringLiteral("key"), key},
                                                                  {QStringLiteral("subscriber"), 0}}}});
    }
    if (method != QLatin1String("track.updateNowPlaying") && method != QLatin1String("track.scrobble")) {
        return error(3, QStringLiteral("Invalid Method - No method with that name in this package"));
    }
    if (!m_sessions.contains(valueOf(params, QStringLiteral("sk")))) {
        return error(9, QStringLiteral("Invalid session key - Please re-authenticate"), 403);
    }
    if (method == QLatin1String("track.updateNowPlaying")) {
        // Only presence is checked: an empty artist or track passes.
        if (!has(params, QStringLiteral("artist")) || !has(params, QStringLiteral("track"))) {
            return error(6, QStringLiteral("Invalid parameters - artist and track are required"));
        }
        m_nowPlaying.append({valueOf(params, QStringLiteral("artist")),
                             valueOf(params, QStringLiteral("track")),
                             has(params, QStringLiteral("album"))
                                 ? std::optional<QString>(valueOf(params, QStringLiteral("album")))
                                 : std::nullopt});
        return json(200, {{QStringLiteral("nowplaying"), QJsonObject{}}});
    }
    QList<Scrobble> batch;
    // Reads track[0], track[1] and so on, stopping at the first missing index: with track[0] and
    // track[2] the batch holds one scrobble.
    for (int i = 0;; ++i) {
        const QString n = QStringLiteral("[%1]").arg(i);
        if (!has(params, QStringLiteral("track") + n)) {
            break;
        }
        bool ok = false;
        const qint64 timestamp = valueOf(params, QStringLiteral("timestamp") + n).toLongLong(&ok);
        // A timestamp must parse as a number; a failure anywhere rejects the whole batch.
        if (!ok || !has(params, QStringLiteral("artist") + n)) {
            return error(6, QStringLiteral("Invalid parameters - artist and timestamp are required"));
        }
        batch.append({valueOf(params, QStringLiteral("artist") + n),
                      valueOf(params, QStringLiteral("track") + n),
                      has(params, QStringLiteral("album") + n)
                          ? std::optional<QString>(valueOf(params, QStringLiteral("album") + n))
                          : std::nullopt,
                      timestamp});
    }
    // Zero indexed tracks or more than 50 gets error 6, and nothing is recorded.
    if (batch.isEmpty() || batch.size() > 50) {
        return error(6, QStringLiteral("Invalid parameters - between 1 and 50 scrobbles per call"));
    }
    m_batches.append(batch);
    // Kept parallel to m_batches: entry i names the user whose session sent batch i.
    m_batchUsers.append(m_sessionUsers.value(valueOf(params, QStringLiteral("sk"))));
    // Every scrobble in the batch is reported accepted and none ignored.
    const QJsonObject attr{{QStringLiteral("accepted"), int(batch.size())}, {QStringLiteral("ignored"), 0}};
    return json(200, {{QStringLiteral("scrobbles"), QJsonObject{{QStringLiteral("@attr"), attr}}}});
}
