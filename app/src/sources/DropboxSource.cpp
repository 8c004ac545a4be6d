#include "DropboxSource.h"

#include "ProviderReplies.h"
#include "auth/AuthorizedClient.h"
#include "auth/ForwardedRedirect.h"
#include "auth/TokenRevocation.h"
#include "core/AppConfig.h"
#include "library/MediaFilter.h"
#include "models/SourceTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <stdexcept>

namespace {

const QString kProvider = QStringLiteral("Dropbox");
const QString kCursorName = QStringLiteral("cursor");
const QByteArray kJson = QByteArrayLiteral("application/json");

QByteArray listBody(const QString& path, bool recursive) {
    return QJsonDocument(QJsonObject{{QStringLiteral("path"), path},
                                     {QStringLiteral("recursive"), recursive},
                                     {QStringLiteral("include_media_info"), recursive}})
        .toJson(QJsonDocument::Compact);
}

// Indexing hands out a download link for at most this many new files of a folder per
// run; the rest follow on the next run.
constexpr size_t kLinkBatch = 200;

// One entry of a list_folder answer; none for entries that are neither a folder nor a
// file (deleted ones), and for ones that are not objects. Folders and files are named by
// their path; the library keeps a file's id, which outlives moves.
std::optional<CloudItem> entryOf(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    const QString tag = object.value(QLatin1String(".tag")).toString();
    if (tag != QLatin1String("folder") && tag != QLatin1String("file")) {
        return std::nullopt;
    }
    CloudItem entry;
    entry.isFolder = tag == QLatin1String("folder");
    entry.name = object.value(QLatin1String("name")).toString();
    entry.id = object.value(QLatin1String("path_display")).toString(entry.name);
    const QString fileId = object.value(QLatin1String("id")).toString();
    entry.remoteId = fileId.isEmpty() ? entry.name : fileId;
    if (!entry.isFolder) {
        entry.size = ProviderReplies::size(object.value(QLatin1String("size")));
    }
    return entry;
}

// Files of the library only, and none that Dropbox reports empty.
bool isMediaFile(const CloudItem& entry) {
    return !entry.isFolder && isLibraryMedia(entry.name) && (!entry.size || *entry.size > 0);
}

} // namespace

DropboxEndpoints DropboxEndpoints::published() {
    return {QUrl(QStringLiteral("https://www.dropbox.com/oauth2/authorize")),
            QUrl(QStringLiteral("https://api.dropboxapi.com"))};
}

DropboxEndpoints DropboxEndpoints::configured() {
    const DropboxEndpoints p = published();
    return {AppConfig::providerEndpoint("RIZAZO_DROPBOX_AUTH_URL", p.authorize.toString()),
            AppConfig::providerEndpoint("RIZAZO_DROPBOX_API_ORIGIN", p.api.toString())};
}

DropboxSource::DropboxSource(QString appKey, DropboxEndpoints endpoints,
                             OAuthDesktopFlow::BrowserOpener openBrowser, bool allowLoopbackHttp,
                             QObject* parent)
    : CloudSource(parent), m_appKey(std::move(appKey)), m_endpoints(std::move(endpoints)),
      m_network(new QNetworkAccessManager(this)),
      m_flow(new OAuthDesktopFlow(*m_network, std::move(openBrowser), this)),
      m_session(new OAuthSession(
          [this](QString refreshToken) -> QCoro::Task<TokenGrant> {
              if (!isConfigured()) {
                  // Without an app key Dropbox cannot renew anything; the tokens stay for a later build.
                  throw std::runtime_error(kReconnect.toStdString());
              }
              OAuthClientConfig config = clientConfig();
              config.scopes.clear(); // a refresh keeps the scopes of the grant
              co_return co_await m_flow->refresh(std::move(config), std::move(refreshToken));
          },
          this)),
      m_client(std::make_unique<AuthorizedClient>(*m_network, *m_session, QList<QUrl>{m_endpoints.api},
                                                  allowLoopbackHttp)),
      m_links(std::make_unique<TemporaryLinks>(*m_network, kLinkLifetime)) {
    connect(m_session, &OAuthSession::tokensChanged, this, &DropboxSource::tokensChanged);
    connect(m_session, &OAuthSession::revoked, this, [this](const QString& reason) {
        m_email.reset();
        emit revoked(reason);
    });
}

DropboxSource::~DropboxSource() = default;

OAuthClientConfig DropboxSource::clientConfig() const {
    OAuthClientConfig config;
    config.providerName = kProvider;
    config.authorizeUrl = m_endpoints.authorize;
    config.tokenUrl = ProviderReplies::join(m_endpoints.api, QStringLiteral("/oauth2/token"));
    config.clientId = m_appKey;
    config.scopes = {QStringLiteral("account_info.read"), QStringLiteral("files.metadata.read"),
                     QStringLiteral("files.content.read")};
    // "offline" makes Dropbox issue a refresh token beside the four-hour access token.
    config.extraAuthorizeParams = {{QStringLiteral("token_access_type"), QStringLiteral("offline")}};
    return config;
}

QCoro::Task<> DropboxSource::signIn() {
    if (!isConfigured()) {
        throw std::runtime_error(
            "Dropbox needs DROPBOX_APP_KEY and redirect rizazodedodoruzor://oauth/dropbox in "
            "the Dropbox console.");
    }
    if (signingIn()) {
        // The waiting sign-in keeps its answer's way back.
        throw std::runtime_error("A sign-in is already waiting for the browser");
    }
    auto redirect = std::make_unique<ForwardedRedirect>(QUrl(kRedirectUri));
    m_pending = redirect.get();
    const TokenGrant grant = co_await m_flow->signIn(clientConfig(), std::move(redirect));
    m_session->accept(grant);
    emit tokensChanged();
    try {
        co_await loadAccount();
    } catch (const std::exception&) {
        // The e-mail is a label; the connection stands without it.
    }
}

bool DropboxSource::offerRedirect(const QUrl& address) {
    return m_pending && !m_pending->isSettled() && m_pending->offer(address);
}

bool DropboxSource::signingIn() const {
    return m_pending && !m_pending->isSettled();
}

void DropboxSource::cancelSignIn() {
    m_flow->cancel();
}

void DropboxSource::restore(std::optional<QString> accessToken, std::optional<QString> refreshToken,
                            std::optional<QDateTime> expiresAt, std::optional<QString>) {
    m_session->setAccessToken(ProviderReplies::trimmed(accessToken), std::move(expiresAt));
    m_session->setRefreshToken(isConfigured() ? ProviderReplies::trimmed(refreshToken) : std::nullopt);
}

void DropboxSource::signOut() {
    m_flow->cancel();
    const std::optional<QString> token = m_session->accessToken();
    m_session->clear();
    m_email.reset();
    m_links->clear();
    // Dropbox revokes with the access token itself; that ends its refresh token and every
    // access token issued with it. Without one in hand there is nothing to send it with.
    const QUrl url = ProviderReplies::join(m_endpoints.api, QStringLiteral("/2/auth/token/revoke"));
    if (token && !token->isEmpty() && m_client->mayAuthorize(url)) {
        QNetworkRequest request(url);
        request.setRawHeader("authorization", "Bearer " + token->toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, kJson);
        // An RPC without arguments takes "null" as its body.
        TokenRevocation::send(*m_network, request, QByteArrayLiteral("null"), kProvider);
    }
}

QCoro::Task<HttpReply> DropboxSource::rpc(QString path, QByteArray body) {
    HttpReply reply;
    try {
        reply = co_await m_client->post(ProviderReplies::join(m_endpoints.api, path), std::move(body), kJson);
    } catch (const TokenRefused&) {
        throw TokenRefused(kReconnect.toStdString());
    }
    if (reply.status == 401) {
        // Still refused after a renewal, or nothing to renew with.
        throw ProviderError(kReconnect, 401);
    }
    co_return reply;
}

QCoro::Task<CloudPage> DropboxSource::listPage(QString path, QString cursor, Listing listing) {
    const bool recursive = listing == Listing::walk;
    // The call is made before it is awaited: GCC 12 destroys some temporaries of a
    // co_await expression twice.
    QCoro::Task<HttpReply> call = cursor.isEmpty()
                                      ? rpc(QStringLiteral("/2/files/list_folder"), listBody(path, recursive))
                                      : rpc(QStringLiteral("/2/files/list_folder/continue"),
                                            ProviderReplies::jsonBody("cursor", cursor));
    const HttpReply reply = co_await std::move(call);
    if (reply.status >= 400) {
        throw ProviderError(QStringLiteral("Dropbox list failed (%1)").arg(reply.status), reply.status);
    }
    const QJsonObject answer = ProviderReplies::object(reply, kProvider);
    const QJsonValue entries = answer.value(QLatin1String("entries"));
    if (!entries.isArray()) {
        throw ProviderError(QStringLiteral("Dropbox sent an unreadable answer"), reply.status);
    }
    CloudPage page;
    for (const QJsonValue& value : entries.toArray()) {
        std::optional<CloudItem> entry = entryOf(value);
        // A recursive listing already holds what is below its folders.
        if (entry && (isMediaFile(*entry) || (entry->isFolder && !recursive))) {
            page.items.push_back(std::move(*entry));
        }
    }
    const bool hasMore = answer.value(QLatin1String("has_more")).toBool(false);
    if (hasMore) {
        page.next = answer.value(QLatin1String("cursor")).toString();
        if (page.next.isEmpty()) {
            throw ProviderError(QStringLiteral("Dropbox sent an unreadable answer"), reply.status);
        }
    }
    co_return page;
}

std::optional<Track> DropboxSource::trackOf(const CloudItem& item) const {
    TrackFields f;
    f.sourceType = SourceType::dropbox;
    f.remoteId = item.remoteId;
    f.title = ProviderReplies::titleOf(item.name);
    f.pathOrUri = item.id;
    f.mediaKind = isLibraryVideo(item.name) ? MediaKind::video : MediaKind::audio;
    f.fileSizeBytes = item.size;
    return Track(std::move(f));
}

QString DropboxSource::cursorName() const {
    return kCursorName;
}

QString DropboxSource::sourceType() const {
    return SourceType::dropbox;
}

QString DropboxSource::label() const {
    return kProvider;
}

CloudStorageKeys DropboxSource::storageKeys() const {
    return {QStringLiteral("dropboxAccessToken"), QStringLiteral("dropboxRefreshToken"),
            QStringLiteral("dropboxAccessTokenExpiresAt"), QString()};
}

QString DropboxSource::checkIdOf(const Track& track) const {
    if (!track.remoteId().isEmpty()) {
        return track.remoteId();
    }
    const QString path = track.pathOrUri().value_or(QString());
    return AppConfig::isHttpUrl(path) ? QString() : path;
}

QString DropboxSource::linkSubject(const Track& track) {
    const QString path = track.pathOrUri().value_or(QString());
    return !path.isEmpty() && !AppConfig::isHttpUrl(path) ? path : track.remoteId();
}

// A file whose link fails keeps its path and gets a link when it is played; a stopped
// indexing asks for no more links.
QCoro::Task<std::vector<Track>> DropboxSource::prepareIndexed(std::vector<Track> tracks,
                                                              WalkControlPtr control) {
    if (tracks.size() > kLinkBatch) {
        tracks.resize(kLinkBatch);
    }
    for (Track& t : tracks) {
        if (control && control->stopped()) {
            break;
        }
        const QString subject = t.pathOrUri().value_or(t.remoteId());
        try {
            const QString link = co_await temporaryLink(subject);
            t = t.copyWith({.pathOrUri = link});
        } catch (const std::exception&) {
            // One file's link is not worth the whole folder.
        }
    }
    co_return tracks;
}

QCoro::Task<QString> DropboxSource::playableAddress(Track track) {
    const std::optional<QString> path = track.pathOrUri();
    const std::optional<QString> stored = path && AppConfig::isHttpUrl(*path) ? path : std::nullopt;
    co_return co_await playableLink(linkSubject(track), stored);
}

QCoro::Task<QString> DropboxSource::freshAddress(Track track) {
    co_return co_await temporaryLink(linkSubject(track));
}

QCoro::Task<QString> DropboxSource::temporaryLink(QString path) {
    requireToken();
    const HttpReply reply =
        co_await rpc(QStringLiteral("/2/files/get_temporary_link"), ProviderReplies::jsonBody("path", path));
    if (reply.status >= 400) {
        throw ProviderError(QStringLiteral("Dropbox link failed (%1)").arg(reply.status), reply.status);
    }
    const QString link = ProviderReplies::object(reply, kProvider).value(QLatin1String("link")).toString();
    if (!link.startsWith(QLatin1String("https://")) && !link.startsWith(QLatin1String("http://"))) {
        throw ProviderError(QStringLiteral("Dropbox sent an unreadable answer"), reply.status);
    }
    m_links->issued(path, link);
    co_return link;
}

QCoro::Task<QString> DropboxSource::playableLink(QString path, std::optional<QString> stored) {
    requireToken();
    co_return co_await m_links->usable(std::move(path), std::move(stored),
                                       [this](QString subject) { return temporaryLink(std::move(subject)); });
}

QCoro::Task<bool> DropboxSource::fileExists(QString path) {
    if (path.isEmpty() || !m_session->canAuthorize()) {
        co_return false;
    }
    const HttpReply reply =
        co_await rpc(QStringLiteral("/2/files/get_metadata"), ProviderReplies::jsonBody("path", path));
    if (reply.status == 409) {
        // An endpoint error: "path/not_found/..." says the file is gone; others are real failures.
        const QString summary =
            QJsonDocument::fromJson(reply.body).object().value(QLatin1String("error_summary")).toString();
        if (summary.startsWith(QLatin1String("path/not_found"))) {
            co_return false;
        }
    }
    if (reply.status >= 400) {
        throw ProviderError(QStringLiteral("Dropbox check failed (%1)").arg(reply.status), reply.status);
    }
    const QJsonObject answer = ProviderReplies::object(reply, kProvider);
    co_return answer.value(QLatin1String(".tag")).toString() == QLatin1String("file");
}

QCoro::Task<> DropboxSource::loadAccount() {
    if (!m_session->isSignedIn()) {
        co_return;
    }
    HttpReply reply;
    try {
        // An RPC without arguments takes "null" as its body.
        reply = co_await rpc(QStringLiteral("/2/users/get_current_account"), QByteArrayLiteral("null"));
    } catch (const ProviderError&) {
        co_return; // a refused token: the e-mail stays as it was
    }
    if (reply.status >= 400) {
        co_return;
    }
    const QString email =
        QJsonDocument::fromJson(reply.body).object().value(QLatin1String("email")).toString().trimmed();
    if (!email.isEmpty()) {
        m_email = email;
    }
}
