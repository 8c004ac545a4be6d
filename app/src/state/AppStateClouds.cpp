// The cloud sources of this device through one interface: their stored tokens, their
// end when a provider refuses them, linking their folders, and removing a whole source
// from the library.

#include "AppState.h"

#include "api/ApiClient.h"
#include "core/Errors.h"
#include "models/SourceTypes.h"
#include "platform/PreferencesStore.h"
#include "platform/SecureStore.h"

#include <QUuid>

void AppState::setCloudSource(std::unique_ptr<CloudSource> source) {
    CloudSource& added = *source;
    // The old source may still be finishing a call: it goes with the next event-loop turn.
    if (std::unique_ptr<CloudSource> old = m_clouds.replace(std::move(source))) {
        // `release()` hands the object to Qt's `deleteLater`; letting the `unique_ptr` go out of
        // scope instead would delete it at once, while one of its calls may still be running.
        old.release()->deleteLater();
    }
    // The reference taken before the move lets the new source be wired after `m_clouds` owns it.
    wireCloudSource(added);
    notify();
}

void AppState::wireCloudSource(CloudSource& source) {
    const QString type = source.sourceType();
    // The handlers capture the source type, not the source: each signal looks the type up again in
    // `m_clouds`. A signal from a replaced source therefore acts on the current source of that
    // type, or on nothing when none is registered.
    connect(&source, &CloudSource::tokensChanged, this, [this, type] {
        if (CloudSource* current = m_clouds.find(type)) {
            startSideTask(persistCloudTokens(*current));
        }
    });
    connect(&source, &CloudSource::revoked, this, [this, type] { startSideTask(onCloudRevoked(type)); });
}

bool AppState::cloudConnected(const QString& sourceType) const {
    const CloudSource* source = m_clouds.find(sourceType);
    // False both when no source of this type is registered and when the registered one is signed
    // out.
    return source && source->isSignedIn();
}

std::optional<QString> AppState::cloudAccountName(const QString& sourceType) const {
    const CloudSource* source = m_clouds.find(sourceType);
    return source ? source->accountName() : std::nullopt;
}

bool AppState::handleRedirectAddress(const QUrl& address) {
    // The first source that accepts the redirect takes it, and later sources are never offered it.
    // The result is false when no source accepts.
    for (const std::unique_ptr<CloudSource>& source : m_clouds.all()) {
        if (source->offerRedirect(address)) {
            return true;
        }
    }
    return false;
}

// --- stored tokens ---

QCoro::Task<> AppState::persistCloudTokens(CloudSource& source) {
    const CloudStorageKeys keys = source.storageKeys();
    const OAuthSession& tokens = source.session();
    try {
        // An absent or empty token is skipped, not removed, so a value stored earlier under that
        // key stays in the keychain.
        if (tokens.accessToken() && !tokens.accessToken()->isEmpty()) {
            co_await secureWrite(keys.access, *tokens.accessToken());
        }
        if (tokens.refreshToken() && !tokens.refreshToken()->isEmpty()) {
            co_await secureWrite(keys.refresh, *tokens.refreshToken());
        }
    } catch (const std::exception&) {
        // Without a keychain the tokens live for this run only; nothing goes to a plain file.
    }
    // This runs even when a keychain write above failed. The account label is kept only when the
    // source has a name and defines an account key; an empty key means the source stores no label.
    if (const std::optional<QString> account = source.accountName(); account && !keys.account.isEmpty()) {
        m_prefs.setText(keys.account, *account);
    }
    if (tokens.expiresAt()) {
        m_prefs.setText(keys.expiry, tokens.expiresAt()->toString(Qt::ISODate));
    } else {
        // Without an expiry the key is removed, so a later restore cannot pick up an expiry from
        // an earlier session.
        m_prefs.remove(keys.expiry);
    }
}

QCoro::Task<> AppState::restoreCloudSessions() {
    // Sources are restored one after another. Their renewals are side tasks and are not awaited
    // here.
    for (const std::unique_ptr<CloudSource>& source : m_clouds.all()) {
        co_await restoreCloudSession(*source);
    }
}

QCoro::Task<> AppState::restoreCloudSession(CloudSource& source) {
    const CloudStorageKeys keys = source.storageKeys();
    std::optional<QString> access;
    std::optional<QString> refresh;
    try {
        // Both reads share one try: if the refresh read fails, the access token already read is
        // dropped too, and nothing is restored.
        access = co_await _readSecret(keys.access);
        refresh = co_await _readSecret(keys.refresh);
    } catch (const std::exception&) {
        co_return; // no keychain: the source stays disconnected on this device
    }
    std::optional<QDateTime> expiresAt;
    if (const std::optional<QString> expiry = m_prefs.text(keys.expiry)) {
        const QDateTime parsed = QDateTime::fromString(*expiry, Qt::ISODate);
        // An expiry that does not parse as ISO text is ignored, and the session is restored with
        // no expiry.
        if (parsed.isValid()) {
            expiresAt = parsed;
        }
    }
    const std::optional<QString> account = keys.account.isEmpty() ? std::nullopt : m_prefs.text(keys.account);
    source.restore(access, refresh, expiresAt, account);
    // Renewals and account labels come in the background: start-up does not wait for the providers.
    startSideTask(renewInBackground(QPointer<AppState>(this), source.sourceType()));
}

QCoro::Task<> AppState::renewInBackground(QPointer<AppState> self, QString sourceType) {
    // The guarded state pointer and the type lookup let the task end with nothing done when the
    // state is gone or no source of that type remains.
    CloudSource* source = self ? self->m_clouds.find(sourceType) : nullptr;
    if (!source) {
        co_return;
    }
    const bool connectedBefore = source->isSignedIn();
    const std::optional<QString> accountBefore = source->accountName();
    // The source can be replaced and deleted while `resume()` is suspended; `alive` turns null
    // then, and the comparison below is skipped.
    QPointer<CloudSource> alive(source);
    co_await source->resume();
    // Only a change in sign-in state or account label triggers `notify`, so a renewal that changes
    // neither causes no redraw.
    if (self && alive && (alive->isSignedIn() != connectedBefore || alive->accountName() != accountBefore)) {
        self->notify();
    }
}

QCoro::Task<> AppState::onCloudRevoked(QString sourceType) {
    co_await _disconnectLocalCloud(sourceType);
    // The status is set only when a source of this type is still registered after the disconnect.
    if (const CloudSource* source = m_clouds.find(sourceType)) {
        setStatus(source->reconnectText());
    }
    notify();
}

QCoro::Task<> AppState::_disconnectLocalCloud(QString sourceType) {
    CloudSource* source = m_clouds.find(sourceType);
    if (!source) {
        co_return;
    }
    source->signOut();
    const CloudStorageKeys keys = source->storageKeys();
    m_prefs.remove(keys.expiry);
    if (!keys.account.isEmpty()) {
        m_prefs.remove(keys.account);
    }
    // Each key is removed in its own try, so a failure on the access token still lets the refresh
    // token be removed.
    for (const QString& key : {keys.access, keys.refresh}) {
        try {
            co_await secureRemove(key);
        } catch (const std::exception&) {
            // Nothing was stored where there is no keychain.
        }
    }
    notify();
}

// --- folders ---

QCoro::Task<LinkedFolder> AppState::linkCloudFolder(QString sourceType, QString pathOrId,
                                                    QString folderName) {
    LinkedFolder folder;
    // A fresh braceless UUID is made on every call, so the id never comes from the path or name.
    folder.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    folder.label = folderName;
    folder.pathOrId = pathOrId;
    folder.sourceType = sourceType;
    co_await addLinkedFolder(folder);
    co_return folder;
}

QCoro::Task<> AppState::removeCloudFromLibrary(bool deleteOffline, bool disconnect, QString sourceType) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, deleteOffline, disconnect, sourceType]() -> QCoro::Task<> {
        std::vector<Track> removed;
        std::vector<Track> kept;
        // The partition reads the library as it is when the action starts, before the server call.
        for (const Track& t : *m_tracks) {
            (t.sourceType() == sourceType ? removed : kept).push_back(t);
        }
        // The server first: when it refuses, the tracks and their offline copies stay.
        const ApiClient::PurgeResult purge = co_await m_api.purgeSource(sourceType, disconnect);
        // This counts tracks that had an offline copy and were handed to `_deleteOfflineFile`.
        // That function does not report whether the file was actually removed.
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
            // Storage accounts of this type are dropped locally only when disconnecting; otherwise
            // they stay.
            std::erase_if(m_storageAccounts, [&](const StorageAccount& a) { return a.type == sourceType; });
            co_await _disconnectLocalCloud(sourceType);
        }
        const QString provider = SourceType::label(sourceType);
        // The count comes from the server's answer, not from `removed.size()`. For example, 3
        // removed, 2 copies and a removed storage give "Removed 3 … item(s) · 2 offline copy(ies)
        // deleted · disconnected".
        QString status = purge.removedTracks > 0
                             ? QStringLiteral("Removed %1 %2 item(s)").arg(purge.removedTracks).arg(provider)
                             : QStringLiteral("No %1 items to remove").arg(provider);
        if (copiesDeleted > 0) {
            status += QStringLiteral(" · %1 offline copy(ies) deleted").arg(copiesDeleted);
        }
        // This follows the server's `storageRemoved`, not the `disconnect` flag passed in.
        if (purge.storageRemoved) {
            status += QStringLiteral(" · disconnected");
        }
        setStatus(status);
    };
    co_await _run(action);
}
