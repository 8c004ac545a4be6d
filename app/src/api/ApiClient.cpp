/*
 * Carries every call to the account server over one QNetworkAccessManager and keeps the session
 * tokens those calls use. Operations go through _json or sendUpload. These build the request,
 * await the reply, and on a 401 while a refresh token is held run refresh() once and repeat the
 * call. refresh() gathers concurrent callers into a single RefreshOperation kept in
 * m_refreshInFlight: the first caller starts runRefresh, which posts to /auth/refresh through
 * _auth, and every caller awaits its done signal. _auth is where each sign-in and refresh stores
 * the new tokens and expiry, then awaits the session callback before returning.
 */
#include "ApiClient.h"

#include "models/JsonFields.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <boost/json/serialize.hpp>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

// A stalled call fails instead of hanging; each received byte restarts the clock.
constexpr int kTransferTimeoutMs = 60'000;

// Serializes a JSON value into the compact UTF-8 text sent as a request body.
QByteArray jsonText(const boost::json::value& value) {
    return QByteArray::fromStdString(boost::json::serialize(value));
}

// Reads the finished reply. A reply without an HTTP status never reached the server
// (or its answer never arrived): that is a network failure, not a refusal.
ApiClient::Response responseOf(QNetworkReply* reply) {
    // Any HTTP status, 4xx and 5xx included, is returned rather than thrown; judging it is left to
    // _json, _decodeAny and _uploadAnswer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw NetworkError(reply->errorString().toStdString());
    }
    ApiClient::Response response;
    response.status = status.toInt();
    // readAll takes the whole body at once, which holds because the reply has already finished.
    response.body = reply->readAll();
    response.contentType = reply->rawHeader("content-type");
    return response;
}

// Built outside the coroutines: GCC 12 cannot compile a braced list of members inside one.
boost::json::object refreshBody(const QString& token) {
    // The only field is refreshToken; runRefresh and logout both send this shape.
    boost::json::object body;
    body["refreshToken"] = jsonfield::toJson(token);
    return body;
}

// Used through ReplyPtr so that a reply is released on every exit of send and sendUpload,
// including when responseOf throws. deleteLater defers the deletion to the event loop rather than
// destroying the reply while Qt may still be delivering its signals.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// One form-data field with a UTF-8 body. The name goes between quotes unescaped, which holds
// because every caller passes a fixed literal.
QHttpPart textPart(const char* name, const QString& value) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(QLatin1String(name)));
    part.setBody(value.toUtf8());
    return part;
}

} // namespace

// The one refresh that concurrent callers share.
struct ApiClient::RefreshOperation : QObject {
    Q_OBJECT
public:
    // Set only once runRefresh has ended. A caller that arrives after done was emitted reads the
    // outcome here, since it would otherwise wait for a signal already sent.
    bool finished = false;
    // Once finished is true, exactly one of session and error is filled: session on success, error
    // for any exception.
    std::optional<AuthSession> session;
    std::exception_ptr error;

signals:
    void done();
};

// m_network has this client as its parent, so it is deleted with the client.
ApiClient::ApiClient(BaseUrlProvider baseUrl, QObject* parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_network(new QNetworkAccessManager(this)) {}

ApiClient::~ApiClient() = default;

void ApiClient::setTokens(std::optional<QString> accessToken, std::optional<QString> refreshToken) {
    // The same token handed back (a session being stored) keeps what is known of its age.
    if (accessToken != m_accessToken) {
        // Any change, including to or from none, makes the age unknown; freshAccessToken then
        // refreshes only when called with refused.
        m_accessExpiresAt.reset();
    }
    m_accessToken = std::move(accessToken);
    m_refreshToken = std::move(refreshToken);
}

// With no refresh token the current token is returned as it stands, even when refused or expiring.
// A refresh that fails throws out of this call.
QCoro::Task<std::optional<QString>> ApiClient::freshAccessToken(std::chrono::seconds minValidity,
                                                                bool refused) {
    if (!m_accessToken) {
        co_return std::nullopt;
    }
    // Example: with minValidity 60 s and an expiry 30 s away, now + 60 s is past the expiry, so a
    // refresh runs. With no known expiry, only refused can trigger one.
    const bool expiring = m_accessExpiresAt &&
                          QDateTime::currentDateTimeUtc().addSecs(minValidity.count()) >= *m_accessExpiresAt;
    if ((refused || expiring) && m_refreshToken) {
        // Named: GCC 12 mishandles temporaries inside co_await expressions.
        QCoro::Task<AuthSession> refreshing = refresh();
        co_await std::move(refreshing);
    }
    // A copy: GCC 12 moves what co_return names, a member included.
    std::optional<QString> token = m_accessToken;
    co_return token;
}

QUrl ApiClient::_uri(const QString& path, const Query& query) const {
    // m_baseUrl is called on every build, so a change of origin applies from the next call.
    QUrl url(m_baseUrl());
    // Paths arrive percent-encoded where they carry ids, so they are joined encoded.
    QString joined = url.path(QUrl::FullyEncoded) + path;
    // Example: base path /api/ plus /library/tracks gives /api//library/tracks, collapsed here to
    // /api/library/tracks. The scheme's // is untouched because only the path is edited.
    joined.replace(QLatin1String("//"), QLatin1String("/"));
    url.setPath(joined, QUrl::TolerantMode);
    if (!query.isEmpty()) {
        QUrlQuery q;
        for (const auto& [key, value] : query) {
            // Each key and value is percent-encoded first, so characters such as & = + in a value
            // stay data: a&b goes out as a%26b.
            q.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
        }
        url.setQuery(q.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    }
    return url;
}

QCoro::Task<ApiClient::Response> ApiClient::send(QByteArray method, QUrl url, std::optional<QByteArray> body,
                                                 bool withBearer) {
    // Every request declares a JSON body, GET and DELETE included; sendUpload builds its own
    // request instead.
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // No bearer is added when signed out, or for the sign-in calls, which pass withBearer false.
    if (withBearer && m_accessToken) {
        request.setRawHeader("authorization", "Bearer " + m_accessToken->toUtf8());
    }
    // If the timeout strikes before any answer arrives, responseOf finds no status and throws
    // NetworkError.
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* raw = nullptr;
    // Any method other than GET, DELETE and PUT is posted; GET and DELETE carry no body.
    if (method == "GET") {
        raw = m_network->get(request);
    } else if (method == "DELETE") {
        raw = m_network->deleteResource(request);
    } else if (method == "PUT") {
        raw = m_network->put(request, body.value_or(QByteArray()));
    } else {
        raw = m_network->post(request, body.value_or(QByteArray()));
    }
    ReplyPtr reply(raw);
    // Suspends until the reply's finished signal, then resumes with the reply complete or failed.
    co_await reply.get();
    co_return responseOf(reply.get());
}

QCoro::Task<boost::json::value> ApiClient::_json(QByteArray method, QString path, Query query,
                                                 std::optional<boost::json::value> body) {
    const QUrl url = _uri(path, query);
    // Unknown verbs become POST, matching what send does with them.
    const QByteArray verb =
        (method == "GET" || method == "PUT" || method == "DELETE") ? method : QByteArray("POST");
    std::optional<QByteArray> bytes;
    // A body is never sent with GET or DELETE, even when the caller passed one.
    if (verb != "GET" && verb != "DELETE" && body) {
        bytes = jsonText(*body);
    }
    // The body bytes are kept, so the repeated call after a refresh sends the same request.
    Response response = co_await send(verb, url, bytes, true);
    if (response.status == 401 && m_refreshToken) {
        // Only a refresh the server refuses ends the session (refresh() says so with a
        // 401). A connection lost during the refresh or the repeated call is a network
        // failure and reaches the caller as one: the stored tokens may well be valid.
        co_await refresh();
        response = co_await send(verb, url, bytes, true);
    }
    // Reached with a 401 when there is no refresh token, or when the call is still refused after a
    // successful refresh.
    if (response.status == 401) {
        throw ApiException::sessionExpired();
    }
    // A 204 counts as no content whatever its body. Any other body goes through _decodeAny, which
    // also throws ApiException with the server's message for statuses of 400 and above.
    if (response.status != 204 && !response.body.isEmpty()) {
        co_return _decodeAny(response);
    }
    // An empty success answers with a JSON null.
    if (response.status < 400) {
        co_return boost::json::value();
    }
    // A failure with an empty body carries only its status in the message, e.g. Request failed
    // (503).
    throw ApiException(QStringLiteral("Request failed (%1)").arg(response.status), response.status);
}

QCoro::Task<AuthSession> ApiClient::_auth(QString path, boost::json::object body) {
    // No bearer and no 401 retry: a refused sign-in or refresh comes back as an ApiException from
    // _sessionAnswer.
    const Response response = co_await send("POST", _uri(path), jsonText(body), false);
    const SessionAnswer answer = _sessionAnswer(response);
    const AuthSession session = answer.session;
    // Tokens are stored directly, not through setTokens. The expiry is recomputed from this answer
    // alone, so a session without expiresIn has an unknown age.
    m_accessToken = session.accessToken;
    m_refreshToken = session.refreshToken;
    m_accessExpiresAt.reset();
    if (answer.expiresIn) {
        // Example: expiresIn 900 stores now + 900 s as the expiry.
        m_accessExpiresAt = QDateTime::currentDateTimeUtc().addSecs(answer.expiresIn->count());
    }
    if (m_onSession) {
        // Awaited before returning, so the callback has finished before any caller sees the new
        // session. An exception from it fails the sign-in or refresh.
        co_await m_onSession(session);
    }
    co_return session;
}

QCoro::Task<> ApiClient::runRefresh(std::shared_ptr<RefreshOperation> operation, QString token) {
    try {
        // token was copied when refresh() started this operation, so it is the refresh token in
        // effect at that moment.
        operation->session = co_await _auth(QStringLiteral("/auth/refresh"), refreshBody(token));
    } catch (const ApiException& e) {
        const QString lower = e.message().toLower();
        // Refused means a 400 or 401, or a message mentioning refresh or unauthorized in any
        // letter case; then both tokens are cleared and every waiter gets sessionExpired. Any
        // other ApiException, such as a 500, is passed on unchanged and the tokens stay.
        const bool refused = e.statusCode() == 400 || e.statusCode() == 401 ||
                             lower.contains(QLatin1String("refresh")) ||
                             lower.contains(QLatin1String("unauthorized"));
        if (refused) {
            m_accessToken.reset();
            m_refreshToken.reset();
            operation->error = std::make_exception_ptr(ApiException::sessionExpired());
        } else {
            operation->error = std::current_exception();
        }
    } catch (...) {
        // Any exception that is not an ApiException reaches the waiters unchanged.
        operation->error = std::current_exception();
    }
    operation->finished = true;
    // Only this operation is cleared, so a newer one is left in place; after this, the next call
    // to refresh() starts a new operation.
    if (m_refreshInFlight == operation) {
        m_refreshInFlight.reset();
    }
    // Emitted after finished is set, so waiters resuming on it find the outcome.
    emit operation->done();
}

// Throws sessionExpired at once when there is no refresh token.
QCoro::Task<AuthSession> ApiClient::refresh() {
    if (!m_refreshToken) {
        throw ApiException::sessionExpired();
    }
    // A caller arriving while a refresh runs joins it instead of sending its own request with the
    // same token.
    std::shared_ptr<RefreshOperation> operation = m_refreshInFlight;
    if (!operation) {
        operation = std::make_shared<RefreshOperation>();
        m_refreshInFlight = operation;
        // Runs on its own; every caller, this one included, waits for its signal.
        [[maybe_unused]] auto started = runRefresh(operation, *m_refreshToken);
    }
    // The local shared_ptr keeps the operation alive for this caller even after runRefresh drops
    // m_refreshInFlight.
    if (!operation->finished) {
        co_await qCoro(operation.get(), &RefreshOperation::done);
    }
    if (operation->error) {
        std::rethrow_exception(operation->error);
    }
    // A copy: GCC 12 moves what co_return names, and other callers share this session.
    AuthSession session = *operation->session;
    co_return session;
}

QCoro::Task<> ApiClient::logout() {
    // With no refresh token nothing is sent, and any access token is left as it is.
    if (!m_refreshToken) {
        co_return;
    }
    const boost::json::object body = refreshBody(*m_refreshToken);
    // The server's answer does not matter: the device forgets the session either way.
    co_await send("POST", _uri(QStringLiteral("/auth/logout")), jsonText(body), false);
    // Unlike a refused refresh, this also clears the expiry.
    m_accessToken.reset();
    m_refreshToken.reset();
    m_accessExpiresAt.reset();
}

QCoro::Task<ApiClient::Response> ApiClient::sendUpload(QString filePath, QString title,
                                                       std::optional<QString> artist,
                                                       std::optional<QString> album, QString mediaKind,
                                                       UploadProgress progress) {
    // Owned by the unique_ptr until the reply takes it, so a throw below deletes the form together
    // with its file.
    auto multi = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    multi->append(textPart("title", title));
    if (artist) {
        multi->append(textPart("artist", *artist));
    }
    if (album) {
        multi->append(textPart("album", *album));
    }
    multi->append(textPart("mediaKind", mediaKind));

    // Parented to the form, so the file is closed and freed along with it.
    auto* file = new QFile(filePath, multi.get());
    if (!file->open(QIODevice::ReadOnly)) {
        // Throws before any request is sent; the message names the path.
        throw std::runtime_error(("Cannot read " + filePath + ": " + file->errorString()).toStdString());
    }
    // Quotes and line breaks in a file name must not end the header early.
    QString fileName = QFileInfo(filePath).fileName();
    fileName.replace(QLatin1Char('"'), QLatin1String("%22"))
        .replace(QLatin1Char('\r'), QLatin1String("%0D"))
        .replace(QLatin1Char('\n'), QLatin1String("%0A"));
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    filePart.setBodyDevice(file); // streamed from disk, never read whole
    multi->append(filePart);

    // Built by hand rather than through send, because the body is the multipart form and Qt sets
    // its content type with the boundary.
    QNetworkRequest request(_uri(QStringLiteral("/storage/rivovad/upload")));
    if (m_accessToken) {
        request.setRawHeader("authorization", "Bearer " + m_accessToken->toUtf8());
    }
    request.setTransferTimeout(kTransferTimeoutMs);
    // The form must outlive the reply. Reparenting it to the reply hands over ownership, so it is
    // deleted with the reply when ReplyPtr releases it.
    ReplyPtr reply(m_network->post(request, multi.get()));
    multi.release()->setParent(reply.get());
    if (progress) {
        // The reply is the context object, so the callback is disconnected when the reply goes.
        // Progress counts the whole multipart request, not just the file.
        connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), progress);
    }
    co_await reply.get();
    co_return responseOf(reply.get());
}

QCoro::Task<Track> ApiClient::uploadToRivovad(QString filePath, QString title, std::optional<QString> artist,
                                              std::optional<QString> album, QString mediaKind,
                                              UploadProgress progress) {
    // A retry calls sendUpload again, which reopens the file and builds a new form.
    Response response = co_await sendUpload(filePath, title, artist, album, mediaKind, progress);
    if (response.status == 401 && m_refreshToken) {
        co_await refresh();
        response = co_await sendUpload(filePath, title, artist, album, mediaKind, progress);
    }
    // A second 401 is not turned into sessionExpired here; _uploadAnswer reports it like any
    // failure, with the server's error text or Upload failed (401).
    co_return _uploadAnswer(response);
}

#include "ApiClient.moc"
