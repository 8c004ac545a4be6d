/*
 * Lists and plays the files of a OneDrive drive through Microsoft Graph. One network manager is
 * shared by the OAuth flow, the session (which refreshes tokens by calling back into the flow),
 * the AuthorizedClient (given a list holding only the Graph origin) and the TemporaryLinks cache.
 * Browser sign-in, a redirect fragment, a pasted token and restored storage all end by putting
 * tokens into the session. Every Graph request then goes through get. Listing walks folder
 * children page by page with nextLink cursors, keeping folders and media files. Playback asks
 * Graph for an item's download URL and lets m_links decide when a stored one can be reused.
 */
#include "OneDriveSource.h"

#include "ProviderReplies.h"
#include "auth/AuthorizedClient.h"
#include "core/AppConfig.h"
#include "library/MediaFilter.h"
#include "models/SourceTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace {

// Also passed to ProviderReplies::object on each parse, and returned as the label.
const QString kProvider = QStringLiteral("OneDrive");
const QString kCursorName = QStringLiteral("next page link");
// Asks Graph for just the fields itemOf reads and up to 200 children per page.
const QString kSelect = QStringLiteral("$select=id,name,size,folder,file&$top=200");

// A non-object gives nothing; a missing id or name becomes an empty string, and any "folder" key
// marks a folder.
std::optional<CloudItem> itemOf(const QJsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    CloudItem item;
    item.id = object.value(QLatin1String("id")).toString();
    item.remoteId = item.id;
    item.name = object.value(QLatin1String("name")).toString();
    item.isFolder = object.contains(QLatin1String("folder"));
    item.size = ProviderReplies::size(object.value(QLatin1String("size")));
    return item;
}

// Judged by name; an unknown size keeps the file, a known size of zero drops it. Example:
// "song.mp3" without a size is kept, with size 0 it is not.
bool isMediaFile(const CloudItem& item) {
    return !item.isFolder && isLibraryMedia(item.name) && (!item.size || *item.size > 0);
}

} // namespace

MicrosoftEndpoints MicrosoftEndpoints::published() {
    return {QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize")),
            QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token")),
            QUrl(QStringLiteral("https://graph.microsoft.com"))};
}

// Asks AppConfig::providerEndpoint for each address under its own key, handing it the published
// address.
MicrosoftEndpoints MicrosoftEndpoints::configured() {
    const MicrosoftEndpoints p = published();
    return {AppConfig::providerEndpoint("RIZAZO_MICROSOFT_AUTH_URL", p.authorize.toString()),
            AppConfig::providerEndpoint("RIZAZO_MICROSOFT_TOKEN_URL", p.token.toString()),
            AppConfig::providerEndpoint("RIZAZO_GRAPH_ORIGIN", p.graph.toString())};
}

// The initialisers read m_network and m_flow, so those members have to be constructed before
// m_flow, m_session and m_client, which is the order the members are declared in.
OneDriveSource::OneDriveSource(QString clientId, MicrosoftEndpoints endpoints,
                               OAuthDesktopFlow::BrowserOpener openBrowser, bool allowLoopbackHttp,
                               QObject* parent)
    : CloudSource(parent), m_clientId(std::move(clientId)), m_endpoints(std::move(endpoints)),
      m_network(new QNetworkAccessManager(this)),
      m_flow(new OAuthDesktopFlow(*m_network, std::move(openBrowser), this)),
      m_session(new OAuthSession(
          [this](QString refreshToken) -> QCoro::Task<TokenGrant> {
              // Builds clientConfig at each refresh, so it sees the current redirect port.
              co_return co_await m_flow->refresh(clientConfig(), std::move(refreshToken));
          },
          this)),
      m_client(std::make_unique<AuthorizedClient>(*m_network, *m_session, QList<QUrl>{m_endpoints.graph},
                                                  allowLoopbackHttp)),
      m_links(std::make_unique<TemporaryLinks>(*m_network, kLinkLifetime)) {
    connect(m_session, &OAuthSession::tokensChanged, this, &OneDriveSource::tokensChanged);
    // The account name belongs to the revoked tokens, so it is dropped before the signal goes out.
    connect(m_session, &OAuthSession::revoked, this, [this](const QString& reason) {
        m_accountName.reset();
        emit revoked(reason);
    });
}

OneDriveSource::~OneDriveSource() = default;

OAuthClientConfig OneDriveSource::clientConfig() const {
    OAuthClientConfig config;
    config.providerName = QStringLiteral("Microsoft");
    config.authorizeUrl = m_endpoints.authorize;
    config.tokenUrl = m_endpoints.token;
    config.clientId = m_clientId;
    // Reading files, a refresh token, and the account's name from /me.
    config.scopes = {QStringLiteral("Files.Read"), QStringLiteral("offline_access"),
                     QStringLiteral("User.Read")};
    config.redirectPort = m_redirectPort;
    return config;
}

// Example: "#access_token=abc&token_type=bearer" gives "abc". Clearing the session first leaves no
// earlier refresh token or expiry behind; unlike connectWithToken, no account name is loaded.
void OneDriveSource::applyRedirectFragment(const QString& fragment) {
    QString text = fragment.trimmed();
    if (text.startsWith(QLatin1Char('#'))) {
        text.remove(0, 1);
    }
    const QString token =
        QUrlQuery(text).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded).trimmed();
    if (token.isEmpty()) {
        throw std::runtime_error("OneDrive did not return an access token");
    }
    m_session->clear();
    m_session->setAccessToken(token);
}

// Unlike signIn, a failure to load the account name propagates to the caller here.
QCoro::Task<> OneDriveSource::connectWithToken(QString token) {
    token = token.trimmed();
    if (token.isEmpty()) {
        throw std::runtime_error("OneDrive did not return an access token");
    }
    // A pasted token comes without a refresh token: it lasts as long as Microsoft lets it.
    m_session->clear();
    m_session->setAccessToken(token);
    m_accountName.reset();
    co_await loadAccount();
}

// The grant is accepted and tokensChanged emitted before the account lookup, so the tokens are
// already in place if that lookup fails.
QCoro::Task<> OneDriveSource::signIn() {
    if (!isConfigured()) {
        throw std::runtime_error("Sign in with Microsoft needs a build with MICROSOFT_CLIENT_ID");
    }
    const TokenGrant grant = co_await m_flow->signIn(clientConfig());
    m_session->accept(grant);
    m_accountName.reset();
    emit tokensChanged();
    try {
        co_await loadAccount();
    } catch (const std::exception&) {
        // The name is a label; the connection stands without it.
    }
}

void OneDriveSource::cancelSignIn() {
    m_flow->cancel();
}

// The fourth value is ignored; storageKeys names no key for it. Without a configured client the
// refresh token is dropped, leaving only the access token.
void OneDriveSource::restore(std::optional<QString> accessToken, std::optional<QString> refreshToken,
                             std::optional<QDateTime> expiresAt, std::optional<QString>) {
    m_session->setAccessToken(ProviderReplies::trimmed(accessToken), std::move(expiresAt));
    m_session->setRefreshToken(isConfigured() ? ProviderReplies::trimmed(refreshToken) : std::nullopt);
}

// Cancelling the flow also ends a browser sign-in still waiting; cached download links are
// forgotten with the tokens.
void OneDriveSource::signOut() {
    // Microsoft offers a public client no way to revoke one token (only every session of
    // the account at once): the tokens are forgotten here and run out at Microsoft.
    m_flow->cancel();
    m_session->clear();
    m_accountName.reset();
    m_links->clear();
}

// "root" is Graph's alias for the drive root; any other id is percent-encoded, e.g. "ABC!123"
// becomes "ABC%21123", then the suffix such as "/children" is appended.
QUrl OneDriveSource::itemUrl(const QString& itemId, const QString& suffix) const {
    const QString base =
        itemId == QLatin1String("root")
            ? QStringLiteral("/v1.0/me/drive/root")
            : QStringLiteral("/v1.0/me/drive/items/") + QString::fromLatin1(QUrl::toPercentEncoding(itemId));
    return ProviderReplies::join(m_endpoints.graph, base + suffix);
}

// A refused token is rethrown as TokenRefused carrying kReconnect, so every caller sees the same
// message; other exceptions pass through unchanged.
QCoro::Task<HttpReply> OneDriveSource::get(QUrl url) {
    try {
        co_return co_await m_client->get(std::move(url));
    } catch (const TokenRefused&) {
        throw TokenRefused(kReconnect.toStdString());
    }
}

// Not signed in, an error status or a reply with neither field leaves m_accountName as it was;
// "mail" is preferred over "userPrincipalName".
QCoro::Task<> OneDriveSource::loadAccount() {
    if (!m_session->isSignedIn()) {
        co_return;
    }
    const HttpReply reply =
        co_await get(ProviderReplies::join(m_endpoints.graph, QStringLiteral("/v1.0/me")));
    if (reply.status >= 400) {
        co_return;
    }
    const QJsonObject me = QJsonDocument::fromJson(reply.body).object();
    QString name = me.value(QLatin1String("mail")).toString().trimmed();
    if (name.isEmpty()) {
        name = me.value(QLatin1String("userPrincipalName")).toString().trimmed();
    }
    if (!name.isEmpty()) {
        m_accountName = name;
    }
}

QUrl OneDriveSource::childrenUrl(const QString& itemId) const {
    QUrl url = itemUrl(itemId, QStringLiteral("/children"));
    // setQuery replaces any query itemUrl might carry.
    url.setQuery(kSelect);
    return url;
}

// The third parameter is ignored. An empty cursor starts at the folder's first page; otherwise the
// cursor is the nextLink stored by the previous call.
QCoro::Task<CloudPage> OneDriveSource::listPage(QString itemId, QString cursor, Listing) {
    const QUrl url = cursor.isEmpty() ? childrenUrl(itemId) : QUrl(cursor, QUrl::StrictMode);
    const HttpReply reply = co_await get(url);
    if (reply.status >= 400) {
        throw ProviderError(QStringLiteral("OneDrive list failed (%1)").arg(reply.status), reply.status);
    }
    const QJsonObject answer = ProviderReplies::object(reply, kProvider);
    const QJsonValue value = answer.value(QLatin1String("value"));
    if (!value.isArray()) {
        throw ProviderError(QStringLiteral("OneDrive sent an unreadable answer"), reply.status);
    }
    CloudPage page;
    for (const QJsonValue& element : value.toArray()) {
        std::optional<CloudItem> item = itemOf(element);
        // Elements that are not objects, and files that isMediaFile rejects, are skipped silently.
        if (item && (item->isFolder || isMediaFile(*item))) {
            page.items.push_back(std::move(*item));
        }
    }
    // The next page's address is Graph's own; the client refuses to send the token anywhere else.
    const QString next = answer.value(QLatin1String("@odata.nextLink")).toString();
    if (!next.isEmpty()) {
        const QUrl nextUrl(next, QUrl::StrictMode);
        if (!nextUrl.isValid()) {
            throw ProviderError(QStringLiteral("OneDrive sent an unreadable answer"), reply.status);
        }
        // Stored fully encoded so the next call can parse it back in strict mode unchanged.
        page.next = nextUrl.toString(QUrl::FullyEncoded);
    }
    co_return page;
}

// Always gives a track: names isLibraryVideo accepts become video, everything else audio.
std::optional<Track> OneDriveSource::trackOf(const CloudItem& item) const {
    TrackFields f;
    f.sourceType = SourceType::onedrive;
    f.remoteId = item.id;
    f.title = ProviderReplies::titleOf(item.name);
    f.mediaKind = isLibraryVideo(item.name) ? MediaKind::video : MediaKind::audio;
    f.fileSizeBytes = item.size;
    return Track(std::move(f));
}

QString OneDriveSource::cursorName() const {
    return kCursorName;
}

QString OneDriveSource::sourceType() const {
    return SourceType::onedrive;
}

QString OneDriveSource::label() const {
    return kProvider;
}

// The fourth key is empty because this source stores no fourth value.
CloudStorageKeys OneDriveSource::storageKeys() const {
    return {QStringLiteral("onedriveAccessToken"), QStringLiteral("onedriveRefreshToken"),
            QStringLiteral("onedriveAccessTokenExpiresAt"), QString()};
}

QCoro::Task<QString> OneDriveSource::playableAddress(Track track) {
    const std::optional<QString> path = track.pathOrUri();
    // A stored address is offered for reuse only when isHttpUrl accepts it; m_links decides
    // whether it is still usable.
    const std::optional<QString> stored = path && AppConfig::isHttpUrl(*path) ? path : std::nullopt;
    co_return co_await playableLink(track.remoteId(), stored);
}

// Skips the cache check and always asks Graph for a new link.
QCoro::Task<QString> OneDriveSource::freshAddress(Track track) {
    co_return co_await temporaryLink(track.remoteId());
}

// The download URL comes from the item's metadata; it is handed to m_links as issued for this item
// so later playableLink calls can consider it.
QCoro::Task<QString> OneDriveSource::temporaryLink(QString itemId) {
    requireToken();
    const HttpReply reply = co_await get(itemUrl(itemId, QString()));
    if (reply.status >= 400) {
        throw ProviderError(QStringLiteral("OneDrive link failed (%1)").arg(reply.status), reply.status);
    }
    const QString link = ProviderReplies::object(reply, kProvider)
                             .value(QLatin1String("@microsoft.graph.downloadUrl"))
                             .toString();
    if (link.isEmpty()) {
        throw std::runtime_error("No download URL for OneDrive item");
    }
    m_links->issued(itemId, link);
    co_return link;
}

QCoro::Task<QString> OneDriveSource::playableLink(QString itemId, std::optional<QString> stored) {
    requireToken();
    co_return co_await m_links->usable(std::move(itemId), std::move(stored),
                                       [this](QString id) { return temporaryLink(std::move(id)); });
}

// An empty id, or a session that cannot authorize, answers false without a request. 404 and 410
// mean gone, other errors throw, and a folder or an item with a "deleted" facet also answers
// false.
QCoro::Task<bool> OneDriveSource::fileExists(QString itemId) {
    if (itemId.isEmpty() || !m_session->canAuthorize()) {
        co_return false;
    }
    const HttpReply reply = co_await get(itemUrl(itemId, QString()));
    if (reply.status == 404 || reply.status == 410) {
        co_return false;
    }
    if (reply.status >= 400) {
        throw ProviderError(QStringLiteral("OneDrive check failed (%1)").arg(reply.status), reply.status);
    }
    const QJsonObject item = ProviderReplies::object(reply, kProvider);
    co_return item.contains(QLatin1String("file")) && !item.contains(QLatin1String("deleted"));
}
