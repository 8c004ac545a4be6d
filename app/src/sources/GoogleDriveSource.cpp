/*
 * Connects to Google Drive through its v3 files API. It lists a folder one page at a time, turns
 * media files into tracks whose address is an alt=media download URL, checks that a file still
 * exists, and revokes the grant on sign-out. The browser sign-in and token renewal go through
 * GoogleOAuthDesktop; OAuthSession holds the tokens and renews them by calling that object. Every
 * API request goes through AuthorizedClient in get(), which replaces a refused token's message
 * with the reconnect text. The e-mail comes only from sign-in or from restore and is cleared when
 * the session is revoked.
 */
#include "GoogleDriveSource.h"

#include "auth/AuthorizedClient.h"
#include "auth/Destination.h"
#include "auth/TokenRevocation.h"
#include "core/AppConfig.h"
#include "library/MediaFilter.h"
#include "models/SourceTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>
#include <QUrlQuery>

#include <stdexcept>

namespace {

// These fields are the only ones the list answer carries; listPage reads exactly these, and
// nextPageToken drives paging.
const QString kListFields = QStringLiteral("nextPageToken, files(id, name, mimeType, size)");
const QString kProvider = QStringLiteral("Google Drive");
const QString kCursorName = QStringLiteral("page token");

// Every character outside the unreserved set is encoded, so an id such as "a/b" becomes "a%2Fb"
// and cannot add path segments.
QString percentEncoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A Drive error answer as the caller sees it: Google's own message when it sent one.
ProviderError driveError(const HttpReply& reply) {
    // A body that is not JSON, or that has no error.message, gives a message with the status
    // alone, such as "Google Drive request failed (403)".
    const QJsonObject error = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("error")).toObject();
    const QString message = error.value(QLatin1String("message")).toString();
    return ProviderError(message.isEmpty() ? QStringLiteral("Google Drive request failed (%1)").arg(reply.status)
                                           : QStringLiteral("Google Drive request failed (%1): %2")
                                                 .arg(reply.status)
                                                 .arg(message),
                         reply.status);
}

// A body that does not parse, or that parses to something other than an object, throws
// ProviderError with the reply's status.
QJsonObject answerObject(const HttpReply& reply) {
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        throw ProviderError(QStringLiteral("Google Drive sent an unreadable answer"), reply.status);
    }
    return doc.object();
}

// Examples: "12345" gives 12345, a JSON number 12345 gives 12345, and "abc" or a missing value
// gives nullopt, as for folders, which carry no size.
std::optional<qint64> parsedSize(const QJsonValue& value) {
    // Drive sends sizes as text; a number is taken too.
    if (value.isDouble()) {
        return static_cast<qint64>(value.toDouble());
    }
    bool ok = false;
    const qint64 size = value.toString().toLongLong(&ok);
    return ok ? std::optional<qint64>(size) : std::nullopt;
}

} // namespace

GoogleDriveSource::GoogleDriveSource(QString clientId, GoogleEndpoints endpoints,
                                     OAuthDesktopFlow::BrowserOpener openBrowser, bool allowLoopbackHttp,
                                     QObject* parent)
    : CloudSource(parent), m_clientId(std::move(clientId)), m_endpoints(std::move(endpoints)),
      m_allowLoopbackHttp(allowLoopbackHttp), m_network(new QNetworkAccessManager(this)),
      m_flow(new OAuthDesktopFlow(*m_network, std::move(openBrowser), this)),
      m_oauth(std::make_unique<GoogleOAuthDesktop>(*m_flow, *m_network, m_endpoints)),
      m_session(new OAuthSession(
          [this](QString refreshToken) {
              // The session calls this when it needs a new access token; std::nullopt is passed in
              // the second place, as in signIn.
              return m_oauth->refreshAccessToken(m_clientId, std::nullopt, std::move(refreshToken));
          },
          this)),
      m_client(std::make_unique<AuthorizedClient>(*m_network, *m_session, QList<QUrl>{m_endpoints.api},
                                                  allowLoopbackHttp)) {
    connect(m_session, &OAuthSession::tokensChanged, this, &GoogleDriveSource::tokensChanged);
    // The e-mail is cleared before revoked is forwarded, so anything that reacts to the signal no
    // longer sees the old account.
    connect(m_session, &OAuthSession::revoked, this, [this](const QString& reason) {
        m_email.reset();
        emit revoked(reason);
    });
}

GoogleDriveSource::~GoogleDriveSource() = default;

QCoro::Task<GoogleAuthResult> GoogleDriveSource::signIn() {
    GoogleAuthResult result = co_await m_oauth->signIn(m_clientId, std::nullopt);
    m_session->accept(TokenGrant{result.accessToken, result.refreshToken, result.idToken, result.expiresAt});
    // An empty e-mail from the sign-in is kept as nullopt, not as an empty string.
    m_email = result.email.isEmpty() ? std::nullopt : std::optional<QString>(result.email);
    // Not stored yet: the caller keeps the tokens once the rest of its sign-in succeeded.
    co_return result;
}

void GoogleDriveSource::cancelSignIn() {
    m_flow->cancel();
}

// Throws when the trimmed token is empty; a blank e-mail becomes nullopt.
void GoogleDriveSource::connectWithAccessToken(QString token, QString email, std::optional<QDateTime> expiresAt) {
    token = token.trimmed();
    email = email.trimmed();
    if (token.isEmpty()) {
        throw std::runtime_error("A Google Drive access token is required");
    }
    m_session->setAccessToken(token, std::move(expiresAt));
    m_email = email.isEmpty() ? std::nullopt : std::optional<QString>(email);
}

// A blank token is ignored and leaves any refresh token the session already holds.
void GoogleDriveSource::restoreRefreshToken(QString token) {
    token = token.trimmed();
    if (!token.isEmpty()) {
        m_session->setRefreshToken(token);
    }
}

// Any sign-in still waiting is cancelled first. The token is read before clear() so that revoke
// still has it; the session and e-mail are gone before the request leaves.
void GoogleDriveSource::signOut() {
    m_flow->cancel();
    // The refresh token stands for the whole grant: revoking it ends the access tokens too.
    const std::optional<QString> token =
        m_session->refreshToken() ? m_session->refreshToken() : m_session->accessToken();
    m_session->clear();
    m_email.reset();
    if (token && !token->isEmpty()) {
        revoke(*token);
    }
}

void GoogleDriveSource::revoke(const QString& token) {
    const QUrl url = m_endpoints.revoke;
    // The token travels in the body: only over https (or to loopback in development builds).
    if (url.isEmpty() || !Destination::mayCarryCredentials(url, url, m_allowLoopbackHttp)) {
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    TokenRevocation::send(*m_network, request, "token=" + QUrl::toPercentEncoding(token), kProvider);
}

QUrl GoogleDriveSource::apiUrl(const QString& path) const {
    QUrl url = m_endpoints.api;
    QString base = url.path();
    if (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    url.setPath(base + path, QUrl::TolerantMode);
    return url;
}

// The id is percent-encoded into the path; the result is the text stored as a Drive track's
// address.
QString GoogleDriveSource::mediaUrl(const QString& fileId) const {
    QUrl url = apiUrl(QStringLiteral("/drive/v3/files/") + percentEncoded(fileId));
    url.setQuery(QStringLiteral("alt=media"));
    return url.toString(QUrl::FullyEncoded);
}

QCoro::Task<CloudPage> GoogleDriveSource::listPage(QString folderId, QString pageToken, Listing listing) {
    QUrl url = apiUrl(QStringLiteral("/drive/v3/files"));
    QUrlQuery query;
    const auto add = [&](const QString& name, const QString& value) {
        query.addQueryItem(name, percentEncoded(value));
    };
    // The id is quoted in the query language: a quote or backslash in it must not end the literal.
    QString quoted = folderId;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    // For an id a'b the query reads 'a\'b' in parents and trashed = false, so trashed files are
    // left out.
    add(QStringLiteral("q"), QLatin1Char('\'') + quoted + QStringLiteral("' in parents and trashed = false"));
    add(QStringLiteral("fields"), kListFields);
    add(QStringLiteral("pageSize"), QStringLiteral("100"));
    add(QStringLiteral("spaces"), QStringLiteral("drive"));
    // Browsing lists folders first and then sorts by name; a walk asks for no order.
    if (listing == Listing::browse) {
        add(QStringLiteral("orderBy"), QStringLiteral("folder,name"));
    }
    if (!pageToken.isEmpty()) {
        add(QStringLiteral("pageToken"), pageToken);
    }
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    const HttpReply reply = co_await get(url);
    if (reply.status >= 400) {
        throw driveError(reply);
    }
    const QJsonObject answer = answerObject(reply);
    const QJsonValue files = answer.value(QLatin1String("files"));
    // A missing "files" key counts as an empty page; only a value that is present but not an array
    // throws.
    if (!files.isUndefined() && !files.isArray()) {
        throw ProviderError(QStringLiteral("Google Drive sent an unreadable answer"), reply.status);
    }
    CloudPage page;
    for (const QJsonValue& value : files.toArray()) {
        const QJsonObject file = value.toObject();
        CloudItem item;
        item.id = file.value(QLatin1String("id")).toString();
        item.name = file.value(QLatin1String("name")).toString();
        // Entries without an id or a name are skipped, as are files that are neither folders nor
        // library media.
        if (item.id.isEmpty() || item.name.isEmpty()) {
            continue;
        }
        item.remoteId = item.id;
        item.mime = file.value(QLatin1String("mimeType")).toString();
        item.isFolder = item.mime == kFolderMime;
        item.size = parsedSize(file.value(QLatin1String("size")));
        if (item.isFolder || isLibraryMedia(item.name, item.mime)) {
            page.items.push_back(std::move(item));
        }
    }
    // An empty next token means this was the last page.
    page.next = answer.value(QLatin1String("nextPageToken")).toString();
    co_return page;
}

std::optional<Track> GoogleDriveSource::trackOf(const CloudItem& item) const {
    // A known size of zero or less gives no track; an unknown size is accepted.
    if (item.size && *item.size <= 0) {
        return std::nullopt;
    }
    TrackFields f;
    f.sourceType = SourceType::gdrive;
    f.remoteId = item.id;
    const qsizetype dot = item.name.lastIndexOf(QLatin1Char('.'));
    // The text after the last dot is dropped: "a.b.flac" becomes "a.b", and ".mp3" gives an empty
    // title.
    f.title = dot < 0 ? item.name : item.name.left(dot);
    f.pathOrUri = mediaUrl(item.id);
    f.mimeType = item.mime;
    f.mediaKind = isLibraryVideo(item.name, item.mime) ? MediaKind::video : MediaKind::audio;
    f.fileSizeBytes = item.size;
    return Track(std::move(f));
}

QString GoogleDriveSource::cursorName() const {
    return kCursorName;
}

QString GoogleDriveSource::sourceType() const {
    return SourceType::gdrive;
}

QString GoogleDriveSource::label() const {
    return kProvider;
}

CloudStorageKeys GoogleDriveSource::storageKeys() const {
    return {QStringLiteral("gdriveAccessToken"), QStringLiteral("gdriveRefreshToken"),
            QStringLiteral("gdriveAccessTokenExpiresAt"), QStringLiteral("gdriveEmail")};
}

// Nothing to load: the e-mail comes from sign-in or from restore.
QCoro::Task<> GoogleDriveSource::loadAccount() {
    co_return;
}

QCoro::Task<> GoogleDriveSource::resume() {
    // Renews the access token only when there is none in use but the session can authorize.
    if (!isSignedIn() && canAuthorize()) {
        co_await refreshAccessTokenIfPossible();
    }
}

void GoogleDriveSource::restore(std::optional<QString> accessToken, std::optional<QString> refreshToken,
                                std::optional<QDateTime> expiresAt, std::optional<QString> account) {
    // The refresh token is restored first; a blank access token leaves the session with the
    // refresh token alone, and the account is used as the e-mail.
    restoreRefreshToken(refreshToken.value_or(QString()));
    if (accessToken && !accessToken->trimmed().isEmpty()) {
        connectWithAccessToken(*accessToken, account.value_or(QString()), std::move(expiresAt));
    }
}

Track GoogleDriveSource::streamable(const Track& track) const {
    const std::optional<QString> path = track.pathOrUri();
    const bool remote = path && AppConfig::isHttpUrl(*path);
    const bool onDevice = track.localPath() && !track.localPath()->isEmpty();
    // Only tracks that are neither remote nor on the device and that have a remote id are
    // rewritten, and only when the path is absent or has no slash or backslash. A path "abc123"
    // with remote id "abc123" becomes its media URL; "/music/a.mp3" is kept as it is.
    if (!remote && !onDevice && !track.remoteId().isEmpty() &&
        (!path || (!path->contains(QLatin1Char('/')) && !path->contains(QLatin1Char('\\'))))) {
        return track.copyWith({.pathOrUri = mediaUrl(track.remoteId())});
    }
    return track;
}

QCoro::Task<QString> GoogleDriveSource::playableAddress(Track track) {
    co_return streamable(track).pathOrUri().value_or(QString());
}

QCoro::Task<bool> GoogleDriveSource::fileExists(QString fileId) {
    // An empty id, or a session that cannot authorize, answers false without any request.
    if (fileId.isEmpty() || !m_session->canAuthorize()) {
        co_return false;
    }
    QUrl url = apiUrl(QStringLiteral("/drive/v3/files/") + percentEncoded(fileId));
    url.setQuery(QStringLiteral("fields=id,trashed"));
    const HttpReply reply = co_await get(url);
    if (reply.status == 404 || reply.status == 410) {
        co_return false;
    }
    if (reply.status >= 400) {
        throw driveError(reply);
    }
    // A file in the trash counts as gone; a missing "trashed" field counts as present.
    co_return !answerObject(reply).value(QLatin1String("trashed")).toBool(false);
}

QCoro::Task<HttpReply> GoogleDriveSource::get(QUrl url) {
    try {
        co_return co_await m_client->get(std::move(url));
    } catch (const TokenRefused&) {
        // Google's wording names its grant; the user needs to know what to do.
        throw TokenRefused(kReconnect.toStdString());
    }
}

QCoro::Task<QString> GoogleDriveSource::freshAccessToken(std::chrono::seconds minValidity) {
    requireToken();
    co_return co_await m_session->freshAccessToken(minValidity);
}

QCoro::Task<std::optional<QString>> GoogleDriveSource::authorizationFor(QUrl url) {
    // Gives nullopt when the client may not send credentials to this URL or the session cannot
    // authorize; otherwise the header value as text.
    if (!m_client->mayAuthorize(url) || !m_session->canAuthorize()) {
        co_return std::nullopt;
    }
    co_return QString::fromUtf8(co_await m_client->authorizationFor(url));
}
