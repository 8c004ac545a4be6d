#include "DropboxSource.h"

#include "ProviderReplies.h"
#include "auth/AuthorizedClient.h"
#include "auth/ForwardedRedirect.h"
#include "auth/TokenRevocation.h"
#include "core/AppConfig.h"
#include "library/MediaFilter.h"
#include "models/SourceTypes.h"
#include "sources/CloudWalk.h"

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

// One entry of a list_folder answer; none for entries that are neither a folder nor a
// file (deleted ones), and for ones that are not objects.
std::optional<DropboxEntry> entryOf(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    const QString tag = object.value(QLatin1String(".tag")).toString();
    if (tag != QLatin1String("folder") && tag != QLatin1String("file")) {
        return std::nullopt;
    }
    DropboxEntry entry;
    entry.isFolder = tag == QLatin1String("folder");
    entry.name = object.value(QLatin1String("name")).toString();
    entry.path = object.value(QLatin1String("path_display")).toString(entry.name);
    entry.id = object.value(QLatin1String("id")).toString();
    if (!entry.isFolder) {
        entry.size = ProviderReplies::size(object.value(QLatin1String("size")));
    }
    return entry;
}

// Files of the library only, and none that Dropbox reports empty.
bool isMediaFile(const DropboxEntry& entry) {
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
    : QObject(parent), m_appKey(std::move(appKey)), m_endpoints(std::move(endpoints)),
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
                            std::optional<QDateTime> expiresAt) {
    m_session->setAccessToken(ProviderReplies::trimmed(accessToken), std::move(expiresAt));
    m_session->setRefreshToken(isConfigured() ? ProviderReplies::trimmed(refreshToken) : std::nullopt);
}

QCoro::Task<bool> DropboxSource::refreshAccessTokenIfPossible() {
    if (!m_session->refreshToken() || !isConfigured()) {
        co_return false;
    }
    try {
        co_return !(co_await m_session->renew()).isEmpty();
    } catch (const std::exception&) {
        co_return false;
    }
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

void DropboxSource::requireToken() const {
    if (!m_session->canAuthorize()) {
        throw std::runtime_error("Connect Dropbox first");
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

QCoro::Task<DropboxSource::Page> DropboxSource::listPage(QString endpoint, QByteArray body) {
    const HttpReply reply = co_await rpc(endpoint, std::move(body));
    if (reply.status >= 400) {
        throw ProviderError(QStringLiteral("Dropbox list failed (%1)").arg(reply.status), reply.status);
    }
    const QJsonObject answer = ProviderReplies::object(reply, kProvider);
    const QJsonValue entries = answer.value(QLatin1String("entries"));
    if (!entries.isArray()) {
        throw ProviderError(QStringLiteral("Dropbox sent an unreadable answer"), reply.status);
    }
    Page page;
    for (const QJsonValue& value : entries.toArray()) {
        if (std::optional<DropboxEntry> entry = entryOf(value)) {
            page.entries.push_back(std::move(*entry));
        }
    }
    page.hasMore = answer.value(QLatin1String("has_more")).toBool(false);
    page.cursor = answer.value(QLatin1String("cursor")).toString();
    if (page.hasMore && page.cursor.isEmpty()) {
        throw ProviderError(QStringLiteral("Dropbox sent an unreadable answer"), reply.status);
    }
    co_return page;
}

QCoro::Task<std::vector<DropboxEntry>> DropboxSource::listChildren(QString path) {
    requireToken();
    std::vector<DropboxEntry> out;
    CursorGuard cursors(kProvider, kCursorName);
    Page page = co_await listPage(QStringLiteral("/2/files/list_folder"), listBody(path, false));
    for (;;) {
        for (DropboxEntry& entry : page.entries) {
            if (entry.isFolder || isMediaFile(entry)) {
                out.push_back(std::move(entry));
            }
        }
        if (!page.hasMore) {
            break;
        }
        cursors.follow(page.cursor);
        page = co_await listPage(QStringLiteral("/2/files/list_folder/continue"),
                                 ProviderReplies::jsonBody("cursor", page.cursor));
    }
    co_return out;
}

QCoro::Task<std::vector<Track>> DropboxSource::listAudioVideo(QString path, WalkControlPtr control,
                                                              QSet<QString> known) {
    requireToken();
    CloudWalk walk(kProvider, kCursorName, std::move(control), std::move(known), kWalkLimit);
    std::vector<Track> tracks;
    Page page = co_await listPage(QStringLiteral("/2/files/list_folder"), listBody(path, true));
    for (;;) {
        for (const DropboxEntry& entry : page.entries) {
            if (walk.full()) {
                break;
            }
            const QString remoteId = entry.id.isEmpty() ? entry.name : entry.id;
            if (!isMediaFile(entry) || !walk.take(remoteId)) {
                continue;
            }
            TrackFields f;
            f.sourceType = SourceType::dropbox;
            f.remoteId = remoteId;
            f.title = ProviderReplies::titleOf(entry.name);
            f.pathOrUri = entry.path;
            f.mediaKind = isLibraryVideo(entry.name) ? MediaKind::video : MediaKind::audio;
            f.fileSizeBytes = entry.size;
            tracks.emplace_back(std::move(f));
        }
        if (!page.hasMore || !walk.goesOn()) {
            break;
        }
        walk.cursors().follow(page.cursor);
        page = co_await listPage(QStringLiteral("/2/files/list_folder/continue"),
                                 ProviderReplies::jsonBody("cursor", page.cursor));
    }
    co_return tracks;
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
