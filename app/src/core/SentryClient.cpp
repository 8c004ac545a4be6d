/*
 * Parses a project key into the address that accepts event envelopes, and turns captured errors
 * into envelopes posted there. The user fields, the envelope building and each send run on the
 * client's own thread: setUser, clearUser and capture hand their work to it through invokeMethod,
 * so m_user needs no lock. Each post raises m_pending and each finished reply lowers it, and idle
 * is emitted when the count is back at zero. A failed delivery is only printed.
 */
#include "SentryClient.h"

#include "StackTrace.h"
#include "Timestamp.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUuid>

#include <boost/json.hpp>

#include <cstdio>

namespace {

// A view over the bytes, not a copy: the QByteArray must outlive every use of the view.
boost::json::string_view sv(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Copies the UTF-8 bytes into a JSON string while the temporary array still exists.
boost::json::value str(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return boost::json::string(sv(utf8));
}

} // namespace

std::optional<SentryDsn> SentryDsn::parse(const QString& dsn) {
    const QUrl url(dsn, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        url.userName().isEmpty() || url.host().isEmpty()) {
        return std::nullopt;
    }
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString projectId = path.mid(slash + 1);
    // A path of "/42" puts the slash at 0, which gives an empty prefix and "/api/42/envelope/".
    const QString prefix = path.left(slash < 0 ? 0 : slash);
    if (projectId.isEmpty()) {
        return std::nullopt;
    }
    SentryDsn out;
    out.publicKey = url.userName();
    out.projectId = projectId;
    out.text = dsn;
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    // port() gives -1 when the key names none, which leaves the endpoint without a port.
    endpoint.setPort(url.port());
    endpoint.setPath(prefix + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
    out.envelopeUrl = endpoint;
    return out;
}

SentryClient::SentryClient(SentryDsn dsn, QString release, QString environment, QObject* parent)
    : QObject(parent), m_dsn(std::move(dsn)), m_release(std::move(release)),
      m_environment(std::move(environment)), m_network(new QNetworkAccessManager(this)) {}

SentryClient::~SentryClient() = default;

void SentryClient::setUser(const User& user) {
    // Runs on the client's thread, directly when called there, so m_user is only touched on the
    // thread where buildEnvelope reads it.
    QMetaObject::invokeMethod(this, [this, user] { m_user = user; });
}

void SentryClient::clearUser() {
    QMetaObject::invokeMethod(this, [this] { m_user.reset(); });
}

QByteArray SentryClient::buildEnvelope(const QString& eventId, const QString& errorType,
                                       const QString& errorText, const StackTrace& stack,
                                       const QString& contextTag) const {
    const std::string now = formatIso8601Utc(nowUtc());

    // Sentry lists frames from the outermost call to the innermost.
    boost::json::array frames;
    // StackTrace keeps the innermost frame first, hence the reverse walk.
    for (auto it = stack.frames.crbegin(); it != stack.frames.crend(); ++it) {
        boost::json::object frame;
        frame["function"] = str(*it);
        frames.push_back(std::move(frame));
    }
    boost::json::object exceptionValue;
    exceptionValue["type"] = str(errorType);
    exceptionValue["value"] = str(errorText);
    // An empty stack leaves the stacktrace key out instead of sending an empty list.
    if (!frames.empty()) {
        exceptionValue["stacktrace"] = boost::json::object{{"frames", std::move(frames)}};
    }

    boost::json::object event;
    event["event_id"] = str(eventId);
    event["timestamp"] = now;
    event["platform"] = "native";
    event["level"] = "error";
    event["logger"] = "ErrorReporter";
    event["release"] = str(m_release);
    event["environment"] = str(m_environment);
    event["tags"] = boost::json::object{{"context", str(contextTag)}};
    if (m_user) {
        event["user"] = boost::json::object{
            {"id", str(m_user->id)}, {"username", str(m_user->username)}, {"email", str(m_user->email)}};
    }
    event["exception"] = boost::json::object{{"values", boost::json::array{std::move(exceptionValue)}}};
    const std::string payload = boost::json::serialize(event);

    boost::json::object header;
    header["event_id"] = str(eventId);
    header["sent_at"] = now;
    header["dsn"] = str(m_dsn.text);
    boost::json::object itemHeader;
    itemHeader["type"] = "event";
    // The byte length of the serialized UTF-8 event, not its character count.
    itemHeader["length"] = payload.size();
    itemHeader["content_type"] = "application/json";

    std::string body = boost::json::serialize(header);
    body += '\n';
    body += boost::json::serialize(itemHeader);
    body += '\n';
    body += payload;
    body += '\n';
    return QByteArray::fromStdString(body);
}

void SentryClient::capture(const QString& errorType, const QString& errorText, const StackTrace& stack,
                           const QString& contextTag) {
    // Id128 writes the UUID as 32 hex digits without braces or hyphens. The arguments are captured
    // by value, so the caller's may go away before the lambda runs.
    const QString eventId = QUuid::createUuid().toString(QUuid::Id128);
    // Built on the client's thread so the user fields are read where they are written.
    QMetaObject::invokeMethod(this, [this, eventId, errorType, errorText, stack, contextTag] {
        send(buildEnvelope(eventId, errorType, errorText, stack, contextTag));
    });
}

void SentryClient::send(const QByteArray& envelope) {
    QNetworkRequest request(m_dsn.envelopeUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth",
                         QStringLiteral("Sentry sentry_version=7, sentry_client=rizazo-dedod-oruzor/%1, "
                                        "sentry_key=%2")
                             .arg(m_release, m_dsn.publicKey)
                             .toUtf8());
    // Ten seconds without transfer ends the request with an error, so a stalled post still
    // finishes and lowers m_pending.
    request.setTransferTimeout(10'000);
    ++m_pending;
    QNetworkReply* reply = m_network->post(request, envelope);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply->error() != QNetworkReply::NoError) {
            // Reporting must never become a second error source: note it on the console only.
            std::fprintf(stderr, "Error report not delivered: %s\n", qUtf8Printable(reply->errorString()));
        }
        reply->deleteLater();
        if (--m_pending == 0) {
            emit idle();
        }
    });
}
