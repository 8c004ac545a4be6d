// Dropbox and OneDrive on this device: their sources and stored tokens, the Dropbox
// browser sign-in (answered on the program's own scheme), OneDrive by pasted token or
// "Sign in with Microsoft", linking their folders, indexing, browsing and the
// download links that playback needs.

#include "AppState.h"

#include "api/ApiClient.h"
#include "auth/OAuthTypes.h"
#include "core/AppConfig.h"
#include "core/Errors.h"
#include "library/MediaFilter.h"
#include "models/SourceTypes.h"
#include "platform/PreferencesStore.h"
#include "platform/SecureStore.h"
#include "platform/UrlLauncher.h"
#include "sources/DropboxSource.h"
#include "sources/OneDriveSource.h"

#include <QUuid>

namespace {

const AppState::TokenKeys& dropboxKeys() {
    static const AppState::TokenKeys keys{QStringLiteral("dropboxAccessToken"),
                                          QStringLiteral("dropboxRefreshToken"),
                                          QStringLiteral("dropboxAccessTokenExpiresAt")};
    return keys;
}

const AppState::TokenKeys& oneDriveKeys() {
    static const AppState::TokenKeys keys{QStringLiteral("onedriveAccessToken"),
                                          QStringLiteral("onedriveRefreshToken"),
                                          QStringLiteral("onedriveAccessTokenExpiresAt")};
    return keys;
}

bool refusedByProvider(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ProviderError& error) {
        return error.status() == 401 || error.status() == 403;
    } catch (const TokenRefused&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Indexing hands out a download link for at most this many new files of a folder per
// run; the rest follow on the next run.
constexpr size_t kDropboxLinkBatch = 200;

// A listing's rows as the folder screens show them; `idOf` names the row (a Dropbox path,
// a OneDrive item id).
template <typename Item, typename IdOf>
std::vector<FolderEntry> folderEntries(const std::vector<Item>& items, const QString& sourceType, IdOf idOf) {
    std::vector<FolderEntry> entries;
    entries.reserve(items.size());
    for (const Item& item : items) {
        FolderEntry entry;
        entry.name = item.name;
        entry.isFolder = item.isFolder;
        entry.id = idOf(item);
        entry.sourceType = sourceType;
        if (!item.isFolder) {
            entry.mediaKind = mediaKindFor(item.name);
        }
        entry.size = item.size;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

std::unique_ptr<DropboxSource> AppState::defaultDropboxSource() {
    return std::make_unique<DropboxSource>(AppConfig::dropboxAppKey(), DropboxEndpoints::configured(),
                                           &Platform::openInBrowser, AppConfig::allowsLoopbackHttp());
}

std::unique_ptr<OneDriveSource> AppState::defaultOneDriveSource() {
    return std::make_unique<OneDriveSource>(AppConfig::microsoftClientId(), MicrosoftEndpoints::configured(),
                                            &Platform::openInBrowser, AppConfig::allowsLoopbackHttp());
}

void AppState::setDropboxSource(std::unique_ptr<DropboxSource> source) {
    m_dropbox = std::move(source);
    wireDropboxSource();
}

void AppState::setOneDriveSource(std::unique_ptr<OneDriveSource> source) {
    m_oneDrive = std::move(source);
    wireOneDriveSource();
}

void AppState::wireDropboxSource() {
    connect(m_dropbox.get(), &DropboxSource::tokensChanged, this,
            [this] { startSideTask(persistProviderTokens(m_dropbox->session(), dropboxKeys())); });
    connect(m_dropbox.get(), &DropboxSource::revoked, this,
            [this] { startSideTask(onProviderRevoked(SourceType::dropbox)); });
}

void AppState::wireOneDriveSource() {
    connect(m_oneDrive.get(), &OneDriveSource::tokensChanged, this,
            [this] { startSideTask(persistProviderTokens(m_oneDrive->session(), oneDriveKeys())); });
    connect(m_oneDrive.get(), &OneDriveSource::revoked, this,
            [this] { startSideTask(onProviderRevoked(SourceType::onedrive)); });
}

bool AppState::dropboxConnected() const {
    return m_dropbox->isSignedIn();
}

bool AppState::oneDriveConnected() const {
    return m_oneDrive->isSignedIn();
}

std::optional<QString> AppState::dropboxAccountEmail() const {
    return m_dropbox->email();
}

std::optional<QString> AppState::oneDriveAccountName() const {
    return m_oneDrive->accountName();
}

bool AppState::dropboxSignInAvailable() const {
    return m_dropbox->isConfigured();
}

bool AppState::microsoftSignInAvailable() const {
    return m_oneDrive->isConfigured();
}

bool AppState::handleRedirectAddress(const QUrl& address) {
    return m_dropbox->offerRedirect(address);
}

// --- stored tokens ---

QCoro::Task<> AppState::persistProviderTokens(OAuthSession& tokens, TokenKeys keys) {
    try {
        if (tokens.accessToken() && !tokens.accessToken()->isEmpty()) {
            co_await secureWrite(keys.access, *tokens.accessToken());
        }
        if (tokens.refreshToken() && !tokens.refreshToken()->isEmpty()) {
            co_await secureWrite(keys.refresh, *tokens.refreshToken());
        }
    } catch (const std::exception&) {
        // Without a keychain the tokens live for this run only; nothing goes to a plain file.
    }
    if (tokens.expiresAt()) {
        m_prefs.setText(keys.expiry, tokens.expiresAt()->toString(Qt::ISODate));
    } else {
        m_prefs.remove(keys.expiry);
    }
}

QCoro::Task<> AppState::restoreProviderTokens(OAuthSession& tokens, TokenKeys keys, bool keepRefresh) {
    std::optional<QString> access;
    std::optional<QString> refresh;
    try {
        access = co_await _readSecret(keys.access);
        refresh = co_await _readSecret(keys.refresh);
    } catch (const std::exception&) {
        co_return; // no keychain: the source stays disconnected on this device
    }
    std::optional<QDateTime> expiresAt;
    if (const std::optional<QString> expiry = m_prefs.text(keys.expiry)) {
        const QDateTime parsed = QDateTime::fromString(*expiry, Qt::ISODate);
        if (parsed.isValid()) {
            expiresAt = parsed;
        }
    }
    tokens.setAccessToken(access && !access->trimmed().isEmpty() ? std::optional<QString>(access->trimmed())
                                                                 : std::nullopt,
                          expiresAt);
    tokens.setRefreshToken(keepRefresh && refresh && !refresh->trimmed().isEmpty()
                               ? std::optional<QString>(refresh->trimmed())
                               : std::nullopt);
}

QCoro::Task<> AppState::restoreDropboxAndOneDrive() {
    co_await restoreProviderTokens(m_dropbox->session(), dropboxKeys(), m_dropbox->isConfigured());
    co_await restoreProviderTokens(m_oneDrive->session(), oneDriveKeys(), m_oneDrive->isConfigured());
    // The account labels load in the background: start-up does not wait for the providers.
    if (m_dropbox->session().canAuthorize()) {
        startSideTask(m_dropbox->loadAccount());
    }
    if (m_oneDrive->isSignedIn()) {
        startSideTask(m_oneDrive->loadAccount());
    }
}

void AppState::signOutDropboxAndOneDrive() {
    m_dropbox->signOut();
    m_oneDrive->signOut();
}

QCoro::Task<> AppState::onProviderRevoked(QString sourceType) {
    co_await _disconnectLocalCloud(sourceType);
    setStatus(sourceType == SourceType::dropbox ? DropboxSource::kReconnect : OneDriveSource::kReconnect);
    notify();
}

// --- connecting ---

QCoro::Task<> AppState::connectDropbox() {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        co_await m_dropbox->signIn();
        co_await persistProviderTokens(m_dropbox->session(), dropboxKeys());
        const std::optional<QString>& email = m_dropbox->email();
        setStatus(email ? QStringLiteral("Dropbox connected (%1)").arg(*email)
                        : QStringLiteral("Dropbox connected"));
    };
    co_await _run(action, false);
}

QCoro::Task<> AppState::connectOneDriveWithToken(QString tokenOrFragment) {
    const std::function<QCoro::Task<>()> action = [this, tokenOrFragment]() -> QCoro::Task<> {
        const QString text = tokenOrFragment.trimmed();
        std::exception_ptr failure;
        try {
            if (text.contains(QLatin1String("access_token="))) {
                m_oneDrive->applyRedirectFragment(text.mid(text.indexOf(QLatin1Char('#')) + 1));
                co_await m_oneDrive->loadAccount();
            } else {
                co_await m_oneDrive->connectWithToken(text);
            }
            co_await finishOneDriveConnection(*m_oneDrive->session().accessToken());
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A token Microsoft refused is no connection: the source does not stay
            // "connected" with it, nor is it kept for the next start.
            if (refusedByProvider(failure)) {
                co_await _disconnectLocalCloud(SourceType::onedrive);
            }
            std::rethrow_exception(failure);
        }
    };
    co_await _run(action, false);
}

QCoro::Task<> AppState::signInWithMicrosoft() {
    const std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        co_await m_oneDrive->signIn();
        // A sign-out or disconnect while the browser answered leaves no token behind.
        const std::optional<QString> token = m_oneDrive->session().accessToken();
        if (!token || token->isEmpty()) {
            throw StateError(QStringLiteral("Microsoft did not give access to OneDrive; try again"));
        }
        co_await finishOneDriveConnection(*token);
    };
    co_await _run(action, false);
}

// Stores the connection, registers the drive on the server and indexes it once from its root.
QCoro::Task<> AppState::finishOneDriveConnection(QString accessToken) {
    co_await persistProviderTokens(m_oneDrive->session(), oneDriveKeys());
    const std::optional<QString> name = m_oneDrive->accountName();
    if (m_session) {
        co_await m_api.upsertStorage(SourceType::onedrive, QStringLiteral("OneDrive"),
                                     name.value_or(m_session->deviceId), accessToken);
    }
    std::vector<Track> tracks = co_await m_oneDrive->listAudioVideo();
    QSet<QString> known;
    for (const Track& t : *m_tracks) {
        if (t.sourceType() == SourceType::onedrive) {
            known.insert(t.remoteId());
        }
    }
    std::erase_if(tracks, [&](const Track& t) { return known.contains(t.remoteId()); });
    const size_t count = tracks.size();
    if (count > 0) {
        co_await _saveImported(std::move(tracks), QStringLiteral("OneDrive"), SourceType::onedrive, name);
    }
    setStatus(QStringLiteral("Synced %1 OneDrive item(s)").arg(count));
}

// --- folders ---

QCoro::Task<LinkedFolder> AppState::linkCloudFolder(QString sourceType, QString pathOrId,
                                                    QString folderName) {
    LinkedFolder folder;
    folder.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    folder.label = folderName;
    folder.pathOrId = pathOrId;
    folder.sourceType = sourceType;
    co_await addLinkedFolder(folder);
    co_return folder;
}

QCoro::Task<LinkedFolder> AppState::linkDropboxFolder(QString path, QString folderName) {
    co_return co_await linkCloudFolder(SourceType::dropbox, std::move(path), std::move(folderName));
}

QCoro::Task<LinkedFolder> AppState::linkOneDriveFolder(QString itemId, QString folderName) {
    co_return co_await linkCloudFolder(SourceType::onedrive, std::move(itemId), std::move(folderName));
}

// The first batch of new Dropbox files, each with a download link where Dropbox gives
// one; a file whose link fails keeps its path and gets a link when it is played. A
// stopped indexing asks for no more links: the files without one get theirs on play.
QCoro::Task<std::vector<Track>> AppState::withDropboxLinks(std::vector<Track> tracks,
                                                           WalkControlPtr control) {
    if (tracks.size() > kDropboxLinkBatch) {
        tracks.resize(kDropboxLinkBatch);
    }
    for (Track& t : tracks) {
        if (control && control->stopped()) {
            break;
        }
        const QString subject = t.pathOrUri().value_or(t.remoteId());
        try {
            const QString link = co_await m_dropbox->temporaryLink(subject);
            t = t.copyWith({.pathOrUri = link});
        } catch (const std::exception&) {
            // One file's link is not worth the whole folder.
        }
    }
    co_return tracks;
}

QCoro::Task<std::vector<FolderEntry>> AppState::dropboxEntries(QString path) {
    const std::vector<DropboxEntry> items = co_await m_dropbox->listChildren(path);
    co_return folderEntries(items, SourceType::dropbox, [](const DropboxEntry& e) { return e.path; });
}

QCoro::Task<std::vector<FolderEntry>> AppState::oneDriveEntries(QString itemId) {
    const std::vector<OneDriveItem> items = co_await m_oneDrive->listChildren(itemId);
    co_return folderEntries(items, SourceType::onedrive, [](const OneDriveItem& i) { return i.id; });
}

// --- playback ---

// A Dropbox or OneDrive track's download link: the stored one while it still serves,
// else a fresh one for its path (Dropbox) or item id.
QCoro::Task<QString> AppState::providerLink(Track track) {
    const std::optional<QString> path = track.pathOrUri();
    const bool isLink = path && path->startsWith(QLatin1String("http"));
    const std::optional<QString> stored = isLink ? path : std::nullopt;
    if (track.sourceType() == SourceType::dropbox) {
        if (!m_dropbox->session().canAuthorize()) {
            throw StateError(QStringLiteral("Connect Dropbox first"));
        }
        const QString subject = path && !isLink && !path->isEmpty() ? *path : track.remoteId();
        co_return co_await m_dropbox->playableLink(subject, stored);
    }
    if (!m_oneDrive->session().canAuthorize()) {
        throw StateError(QStringLiteral("Connect OneDrive first"));
    }
    co_return co_await m_oneDrive->playableLink(track.remoteId(), stored);
}
