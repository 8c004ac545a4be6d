// The cloud sources of this device: the Google sign-in, the Drive connection with its
// stored tokens, linking Drive folders, and removing a whole source from the library.

#include "AppState.h"

#include "api/ApiClient.h"
#include "core/AppConfig.h"
#include "core/ErrorReporter.h"
#include "core/Errors.h"
#include "models/SourceTypes.h"
#include "platform/PreferencesStore.h"
#include "platform/SecureStore.h"
#include "platform/UrlLauncher.h"
#include "sources/DropboxSource.h"
#include "sources/GoogleDriveSource.h"
#include "sources/OneDriveSource.h"

#include <QUuid>

namespace {

const QString kDriveAccess = QStringLiteral("gdriveAccessToken");
const QString kDriveRefresh = QStringLiteral("gdriveRefreshToken");
const QString kDriveEmail = QStringLiteral("gdriveEmail");
const QString kDriveExpiry = QStringLiteral("gdriveAccessTokenExpiresAt");

} // namespace

std::unique_ptr<GoogleDriveSource> AppState::defaultDriveSource() {
    return std::make_unique<GoogleDriveSource>(AppConfig::googleClientId(), GoogleEndpoints::configured(),
                                               &Platform::openInBrowser, AppConfig::allowsLoopbackHttp());
}

void AppState::setDriveSource(std::unique_ptr<GoogleDriveSource> source) {
    m_drive = std::move(source);
    wireDriveSource();
    notify();
}

void AppState::wireDriveSource() {
    connect(m_drive.get(), &GoogleDriveSource::tokensChanged, this, [this] { startSideTask(persistDriveTokens()); });
    connect(m_drive.get(), &GoogleDriveSource::revoked, this, [this] { startSideTask(onDriveRevoked()); });
}

bool AppState::driveConnected() const {
    return m_drive->isSignedIn();
}

std::optional<QString> AppState::driveAccountEmail() const {
    return m_drive->email();
}

bool AppState::googleSignInAvailable() const {
    return m_drive->isConfigured();
}

void AppState::cancelBrowserSignIn() {
    m_drive->cancelSignIn();
}

QCoro::Task<> AppState::persistDriveTokens() {
    const OAuthSession& tokens = m_drive->session();
    try {
        if (tokens.accessToken() && !tokens.accessToken()->isEmpty()) {
            co_await secureWrite(kDriveAccess, *tokens.accessToken());
        }
        if (tokens.refreshToken() && !tokens.refreshToken()->isEmpty()) {
            co_await secureWrite(kDriveRefresh, *tokens.refreshToken());
        }
    } catch (const std::exception&) {
        // Without a keychain the tokens live for this run only; nothing goes to a plain file.
    }
    if (m_drive->email()) {
        m_prefs.setText(kDriveEmail, *m_drive->email());
    }
    if (tokens.expiresAt()) {
        m_prefs.setText(kDriveExpiry, tokens.expiresAt()->toString(Qt::ISODate));
    } else {
        m_prefs.remove(kDriveExpiry);
    }
}

QCoro::Task<> AppState::onDriveRevoked() {
    co_await _disconnectLocalCloud(SourceType::gdrive);
    setStatus(GoogleDriveSource::kReconnect);
    notify();
}

QCoro::Task<> AppState::restoreDriveSession() {
    std::optional<QString> access;
    std::optional<QString> refresh;
    try {
        access = co_await _readSecret(kDriveAccess);
        refresh = co_await _readSecret(kDriveRefresh);
    } catch (const std::exception&) {
        co_return; // no keychain: Drive stays disconnected on this device
    }
    const QString email = m_prefs.text(kDriveEmail).value_or(QString());
    std::optional<QDateTime> expiresAt;
    if (const std::optional<QString> expiry = m_prefs.text(kDriveExpiry)) {
        const QDateTime parsed = QDateTime::fromString(*expiry, Qt::ISODate);
        if (parsed.isValid()) {
            expiresAt = parsed;
        }
    }
    m_drive->restoreRefreshToken(refresh.value_or(QString()));
    if (access && !access->trimmed().isEmpty()) {
        m_drive->connectWithAccessToken(*access, email, expiresAt);
        m_drive->restoreRefreshToken(refresh.value_or(QString()));
        co_return;
    }
    // Only a refresh token survived: renew in the background, start-up does not wait for Google.
    startSideTask(renewDriveInBackground(QPointer<AppState>(this)));
}

QCoro::Task<> AppState::renewDriveInBackground(QPointer<AppState> self) {
    if (!self) {
        co_return;
    }
    const bool renewed = co_await self->m_drive->refreshAccessTokenIfPossible();
    if (renewed && self) {
        self->notify();
    }
}

QCoro::Task<> AppState::signInWithGoogle() {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        const GoogleAuthResult result = co_await m_drive->signIn();
        std::optional<AuthSession> session;
        std::exception_ptr failure;
        try {
            session = co_await m_api.google(result.idToken, result.accessToken, result.refreshToken, _deviceName());
            ErrorReporter::setUser(session->user.email, session->user.id, session->user.displayName);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A sign-in the account refused leaves no Drive connection half made.
            m_drive->signOut();
            std::rethrow_exception(failure);
        }
        co_await registerDrive(result);
        co_await persistDriveTokens();
        co_await afterSignIn(*session);
    };
    co_await _run(action, false);
}

QCoro::Task<> AppState::registerDrive(GoogleAuthResult result) {
    std::exception_ptr failure;
    try {
        co_await m_api.upsertStorage(SourceType::gdrive, QStringLiteral("Google Drive"), result.email,
                                     result.accessToken, result.refreshToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A Drive the account refused is not left connected half way.
        m_drive->signOut();
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> AppState::connectGoogleDrive() {
    if (!m_session) {
        // Nobody is signed in: Google is the sign-in as well.
        co_await signInWithGoogle();
        co_return;
    }
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        // The Drive joins the account signed in now, whichever Google identity owns it:
        // the account server's Google sign-in is not asked, so the session stays.
        const quint64 session = m_sessionGeneration;
        const GoogleAuthResult result = co_await m_drive->signIn();
        if (session != m_sessionGeneration) {
            m_drive->signOut(); // signed out while the browser waited
            co_return;
        }
        co_await registerDrive(result);
        if (session != m_sessionGeneration) {
            m_drive->signOut();
            co_return;
        }
        co_await persistDriveTokens();
        setStatus(result.email.isEmpty() ? QStringLiteral("Google Drive connected")
                                         : QStringLiteral("Google Drive connected as ") + result.email);
        notify();
    };
    co_await _run(action);
}

QCoro::Task<LinkedFolder> AppState::linkDriveFolder(QString folderId, QString folderName) {
    LinkedFolder folder;
    folder.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    folder.label = folderName;
    folder.pathOrId = folderId;
    folder.sourceType = SourceType::gdrive;
    co_await addLinkedFolder(folder);
    co_return folder;
}

QCoro::Task<> AppState::_disconnectLocalCloud(QString sourceType) {
    QStringList secrets;
    if (sourceType == SourceType::gdrive) {
        m_drive->signOut();
        secrets = {kDriveAccess, kDriveRefresh};
        m_prefs.remove(kDriveEmail);
        m_prefs.remove(kDriveExpiry);
    } else if (sourceType == SourceType::dropbox) {
        m_dropbox->signOut();
        secrets = {QStringLiteral("dropboxAccessToken"), QStringLiteral("dropboxRefreshToken")};
        m_prefs.remove(QStringLiteral("dropboxAccessTokenExpiresAt"));
    } else if (sourceType == SourceType::onedrive) {
        m_oneDrive->signOut();
        secrets = {QStringLiteral("onedriveAccessToken"), QStringLiteral("onedriveRefreshToken")};
        m_prefs.remove(QStringLiteral("onedriveAccessTokenExpiresAt"));
    }
    for (const QString& key : secrets) {
        try {
            co_await secureRemove(key);
        } catch (const std::exception&) {
            // Nothing was stored where there is no keychain.
        }
    }
    notify();
}

QCoro::Task<> AppState::removeCloudFromLibrary(bool deleteOffline, bool disconnect, QString sourceType) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, deleteOffline, disconnect, sourceType]() -> QCoro::Task<> {
        std::vector<Track> removed;
        std::vector<Track> kept;
        for (const Track& t : *m_tracks) {
            (t.sourceType() == sourceType ? removed : kept).push_back(t);
        }
        // The server first: when it refuses, the tracks and their offline copies stay.
        const ApiClient::PurgeResult purge = co_await m_api.purgeSource(sourceType, disconnect);
        int copiesDeleted = 0;
        if (deleteOffline) {
            for (const Track& t : removed) {
                if (t.hasOfflineCopy()) {
                    co_await _deleteOfflineFile(t);
                    ++copiesDeleted;
                }
            }
        }
        _replaceTracks(std::move(kept));
        if (disconnect) {
            std::erase_if(m_storageAccounts, [&](const StorageAccount& a) { return a.type == sourceType; });
            co_await _disconnectLocalCloud(sourceType);
        }
        QString status = QStringLiteral("Removed %1 %2 item(s)")
                             .arg(purge.removedTracks)
                             .arg(removed.empty() ? sourceType : removed.front().sourceLabel());
        if (copiesDeleted > 0) {
            status += QStringLiteral(" (offline copies deleted)");
        }
        if (purge.storageRemoved) {
            status += QStringLiteral(" · disconnected");
        }
        setStatus(status);
    };
    co_await _run(action);
}
