// The account session, the operation wrapper, start-up restore and the settings.

#include "AppState.h"
#include "state/CloudEnrichment.h"
#include "state/LoudnessService.h"

#include "playback/CastController.h"
#include "playback/LastFmScrobbler.h"
#include "playback/VideoSession.h"
#include "playback/VidovaDodozaRazaruv.h"

#include "api/ApiClient.h"
#include "core/ErrorReporter.h"
#include "core/Errors.h"
#include "core/TimeLimit.h"
#include "platform/Platform.h"
#include "platform/PreferencesStore.h"
#include "platform/SecureStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace {

const QString kSessionExpired = QStringLiteral("Session expired — please sign in again");

QString keyOf(const char* key) {
    return QString::fromLatin1(key);
}

// A refused sign-in (wrong password, address taken, invalid input) is the user's to fix,
// not a fault of the program.
bool isRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        const int status = e.statusCode().value_or(0);
        return status >= 400 && status < 500;
    } catch (...) {
        return false;
    }
}

// What the sign-in screen says when the keychain could not be read at start-up.
QString keychainStartText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SecureStoreUnavailable&) {
        return QStringLiteral("No system keychain is available, so you stay signed out.");
    } catch (const TimeLimitError&) {
        return QStringLiteral("The system keychain did not answer, so you stay signed out.");
    } catch (...) {
        return QStringLiteral("The system keychain is locked or refused access, so you stay signed out.");
    }
}

bool isUnavailable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SecureStoreUnavailable&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

AppState::AppState(ApiClient& api, SecureStore& secure, PreferencesStore& prefs, LibraryCache cache,
                   LocalImportSource localImport, QObject* parent)
    : QObject(parent), m_api(api), m_secure(secure), m_prefs(prefs), m_cache(std::move(cache)),
      m_localImport(std::move(localImport)), m_clouds(CloudProviders::configured()),
      m_tracks(std::make_shared<const std::vector<Track>>()) {
    m_api.setOnSession([this](const AuthSession& session) { return _persistSession(session); });
    for (const std::unique_ptr<CloudSource>& source : m_clouds.all()) {
        wireCloudSource(*source);
    }
    m_cast = std::make_unique<CastController>();
    connect(m_cast.get(), &CastController::changed, this, &AppState::notify);
    setScrobbler(std::make_unique<LastFmScrobbler>(m_secure, m_prefs, LastFmScrobbler::defaultOptions()));
    m_playback = std::make_unique<PlaybackService>();
    m_preferences = std::make_unique<PreferencesService>(m_prefs, *m_playback);
    // A choice the player could not take is said on the status line; the choice is kept.
    connect(m_preferences.get(), &PreferencesService::failed, this, [this](const QString& message) {
        setStatus(message);
        notify();
    });
    setUpLoudness();
}

void AppState::setPersistDelays(std::chrono::milliseconds normal, std::chrono::milliseconds afterPlay) {
    m_persistDelay = normal;
    m_persistDelayAfterPlay = afterPlay;
}

void AppState::setStatus(std::optional<QString> message) {
    m_statusMessage = std::move(message);
}

bool AppState::_isAuthFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        if (e.statusCode() == 401) {
            return true;
        }
        const QString lower = e.message().toLower();
        for (const char* phrase : {"sign in again", "account no longer", "invalid refresh",
                                   "refresh token expired", "session expired"}) {
            if (lower.contains(QLatin1String(phrase))) {
                return true;
            }
        }
        return false;
    } catch (...) {
        return false;
    }
}

QCoro::Task<> AppState::reportFailure(std::exception_ptr failure, QString context,
                                      bool endsSessionOnAuthFailure) {
    if (endsSessionOnAuthFailure && _isAuthFailure(failure)) {
        co_await _clearLocalSession();
        setStatus(kSessionExpired);
    } else if (!endsSessionOnAuthFailure && isRefusal(failure)) {
        setStatus(errorText(failure));
    } else {
        setStatus(errorText(failure));
        ErrorReporter::capture(failure, StackTrace::current(), context);
    }
}

QCoro::Task<> AppState::_run(const std::function<QCoro::Task<>()>& action, bool endsSessionOnAuthFailure) {
    m_busy = true;
    m_statusMessage.reset();
    notify();
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await reportFailure(failure, QStringLiteral("AppState"), endsSessionOnAuthFailure);
    }
    m_busy = false;
    notify();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void AppState::setSecureStoreTimeLimit(std::chrono::milliseconds limit) {
    m_secureLimit = limit;
}

// Every call to the keychain has a time limit: a keyring that never answers (a D-Bus
// peer that hangs, an unlock prompt nobody sees) must not hold up the program.
// Named tasks and texts, not temporaries inside the co_await: GCC 12 destroys such
// temporaries twice.
QCoro::Task<std::optional<QString>> AppState::secureRead(QString key) {
    const std::string what = "The system keychain";
    QCoro::Task<std::optional<QString>> limited = awaitWithin(m_secure.read(key), m_secureLimit, what);
    std::optional<QString> value = co_await std::move(limited);
    co_return value;
}

QCoro::Task<> AppState::secureWrite(QString key, QString value) {
    const std::string what = "The system keychain";
    QCoro::Task<> limited = awaitWithin(m_secure.write(key, value), m_secureLimit, what);
    co_await std::move(limited);
}

QCoro::Task<> AppState::secureRemove(QString key) {
    const std::string what = "The system keychain";
    QCoro::Task<> limited = awaitWithin(m_secure.remove(key), m_secureLimit, what);
    co_await std::move(limited);
}

QCoro::Task<> AppState::secureClear() {
    const std::string what = "The system keychain";
    QCoro::Task<> limited = awaitWithin(m_secure.clear(), m_secureLimit, what);
    co_await std::move(limited);
}

QCoro::Task<std::optional<QString>> AppState::_readSecret(QString key) {
    std::optional<QString> value = co_await secureRead(key);
    if (value) {
        co_return value;
    }
    // Older installations kept tokens in the plain preferences: move them once.
    const std::optional<QString> legacy = m_prefs.text(key);
    if (!legacy) {
        co_return std::nullopt;
    }
    co_await secureWrite(key, *legacy);
    m_prefs.remove(key);
    co_return legacy;
}

QString AppState::_deviceName() {
    return Platform::hostName() + QLatin1Char('-') + Platform::name();
}

QCoro::Task<> AppState::_persistSession(AuthSession session) {
    m_session = session;
    m_api.setTokens(session.accessToken, session.refreshToken);
    std::exception_ptr failure;
    bool accessStored = false;
    try {
        co_await secureWrite(keyOf("accessToken"), session.accessToken);
        accessStored = true;
        co_await secureWrite(keyOf("refreshToken"), session.refreshToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A session that cannot be kept in the keychain could only be kept in the clear,
        // or be lost at the next start: stay signed out, with nothing half stored.
        m_session.reset();
        m_api.setTokens(std::nullopt, std::nullopt);
        if (accessStored) {
            try {
                co_await secureRemove(keyOf("accessToken"));
            } catch (...) {
                // The keychain that refused the second token may refuse this too; a lone
                // access token is never used without its user's preferences, which were
                // not written.
            }
        }
        if (isUnavailable(failure)) {
            std::rethrow_exception(failure);
        }
        throw std::runtime_error(
            "Your sign-in could not be stored in the system keychain, so you stay signed out (" +
            errorText(failure).toStdString() + ")");
    }
    m_prefs.setText(keyOf("userId"), session.user.id);
    m_prefs.setText(keyOf("userEmail"), session.user.email);
    m_prefs.setText(keyOf("displayName"), session.user.displayName);
    m_prefs.setText(keyOf("deviceId"), session.deviceId);
}

QCoro::Task<> AppState::_clearLocalSession() {
    // Everything started for the old session and still waiting checks this and drops
    // its result; pending and running cache writes are dropped too.
    ++m_sessionGeneration;
    if (m_libraryPersistTimer) {
        m_libraryPersistTimer->stop();
    }
    cancelAllDownloads();
    cloudEnrichment().forgetAccount();
    // Indexing under way stops at its next safe point; what it gathered is dropped.
    for (const WalkControlPtr& control : m_indexRuns) {
        control->stop = true;
    }
    ErrorReporter::clearUser();
    for (const std::unique_ptr<CloudSource>& source : m_clouds.all()) {
        source->signOut();
    }
    // The stores are wiped below: the Last.fm connection and its waiting plays go with them.
    m_scrobbler->forgetLocally();
    // The installation stays the same machine for the next account.
    const std::optional<QString> installation = m_prefs.text(QStringLiteral("installationId"));
    m_prefs.clear();
    if (installation) {
        m_prefs.setText(QStringLiteral("installationId"), *installation);
    }
    std::exception_ptr keychainFailure;
    try {
        co_await secureClear();
    } catch (...) {
        keychainFailure = std::current_exception();
    }
    if (keychainFailure && !isUnavailable(keychainFailure)) {
        // The device forgets the session either way; what the keychain kept is worth knowing.
        ErrorReporter::capture(keychainFailure, StackTrace::current(), QStringLiteral("signOut"));
        setStatus(errorText(keychainFailure));
    } // Without a keychain nothing was stored there.
    m_api.setTokens(std::nullopt, std::nullopt);
    m_session.reset();
    m_storageUsage.reset();
    _replaceTracks({}, false);
    m_cache.clear();
    m_playlists.clear();
    m_storageAccounts.clear();
    m_unsavedTrackIds.clear();
    m_lastPlayback.reset();
    m_lastSyncAt.reset();
}

QCoro::Task<> AppState::afterSignIn(AuthSession session) {
    ErrorReporter::setUser(session.user.email, session.user.id, session.user.displayName);
    co_await syncLibrary(true);
    co_await refreshPlan();
    co_await _ensureWelcomeTrack();
}

QCoro::Task<> AppState::login(QString email, QString password) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, email, password]() -> QCoro::Task<> {
        const AuthSession session = co_await m_api.login(email.trimmed(), password, _deviceName());
        co_await _persistSession(session);
        co_await afterSignIn(session);
    };
    co_await _run(action, false);
}

QCoro::Task<> AppState::registerAccount(QString email, QString password, std::optional<QString> displayName) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, email, password, displayName]() -> QCoro::Task<> {
        const AuthSession session =
            co_await m_api.registerAccount(email.trimmed(), password, displayName, _deviceName());
        co_await _persistSession(session);
        co_await afterSignIn(session);
    };
    co_await _run(action, false);
}

QCoro::Task<> AppState::logout() {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        // Where playback stands goes to the server while the session still holds.
        co_await savePlaybackPosition();
        // Nothing of this account plays on for the next one.
        co_await stopPlayback();
        try {
            co_await m_api.logout();
        } catch (...) {
            // The device forgets the session even when the server cannot be told.
        }
        co_await _clearLocalSession();
    };
    co_await _run(action);
}

QCoro::Task<> AppState::refreshPlan() {
    if (!m_session) {
        co_return;
    }
    const quint64 generation = m_sessionGeneration;
    PlanInfo plan = co_await m_api.plan();
    if (generation != m_sessionGeneration) {
        co_return; // signed out meanwhile
    }
    m_storageUsage = std::move(plan);
    notify();
}

QCoro::Task<> AppState::refreshFamily() {
    if (!m_session) {
        co_return;
    }
    const quint64 generation = m_sessionGeneration;
    try {
        std::vector<FamilyMember> members = co_await m_api.familyMembers();
        if (generation == m_sessionGeneration) {
            m_familyMembers = std::move(members);
            notify();
        }
    } catch (...) {
        // The list keeps its last known value; the next visit of the page asks again.
    }
}

QCoro::Task<> AppState::inviteFamily(QString email) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, email]() -> QCoro::Task<> {
        co_await m_api.inviteFamily(email.trimmed());
        co_await refreshFamily();
        setStatus(QStringLiteral("Invited ") + email);
    };
    co_await _run(action);
}

QCoro::Task<> AppState::bootstrap() {
    // Whatever fails here, the window leaves its progress indicator.
    try {
        co_await restoreAtStartUp();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        setStatus(errorText(failure));
        ErrorReporter::capture(failure, StackTrace::current(), QStringLiteral("bootstrap"));
    }
    m_ready = true;
    notify();
}

QCoro::Task<> AppState::restoreAtStartUp() {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::exception_ptr keychainFailure;
    try {
        accessToken = co_await _readSecret(keyOf("accessToken"));
        refreshToken = co_await _readSecret(keyOf("refreshToken"));
    } catch (...) {
        keychainFailure = std::current_exception();
    }
    if (keychainFailure) {
        // Signed out with a clear word on the sign-in screen; the cached library still shows.
        accessToken.reset();
        refreshToken.reset();
        setStatus(keychainStartText(keychainFailure));
        if (!isUnavailable(keychainFailure)) {
            ErrorReporter::capture(keychainFailure, StackTrace::current(), QStringLiteral("bootstrap"));
        }
    }
    m_api.setTokens(accessToken, refreshToken);
    // A keychain that failed once would fail (or wait) again for every source's tokens.
    if (!keychainFailure) {
        co_await restoreCloudSessions();
        co_await restoreScrobbler();
    }

    m_preferences->restoreSwitches();
    m_linkedFolders = LinkedFolder::decodeList(m_prefs.text(keyOf("linkedFolders")).value_or(QString()));
    m_missingSourceTrackIds.clear();
    for (const QString& id : m_prefs.text(keyOf("missingSourceTrackIds"))
                                 .value_or(QString())
                                 .split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        m_missingSourceTrackIds.insert(id);
    }
    m_unsavedTrackIds.clear();
    for (const QString& id : m_prefs.text(keyOf("unsavedTrackIds"))
                                 .value_or(QString())
                                 .split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        m_unsavedTrackIds.insert(id);
    }
    m_preferences->restoreEqualizer();

    const QString lastSync = m_prefs.text(keyOf("lastSyncAt")).value_or(QString());
    if (!lastSync.isEmpty()) {
        m_lastSyncAt = parseIso8601(lastSync);
    }

    const std::optional<QString> email = m_prefs.text(keyOf("userEmail"));
    const std::optional<QString> userId = m_prefs.text(keyOf("userId"));
    const std::optional<QString> displayName = m_prefs.text(keyOf("displayName"));
    const std::optional<QString> deviceId = m_prefs.text(keyOf("deviceId"));

    if (!accessToken || !refreshToken || !email || !userId || !deviceId) {
        co_await _restoreLibraryCache();
        co_await _reconcileLocalLibraryFiles();
    } else {
        m_session = AuthSession{*accessToken, *refreshToken,
                                UserAccount{*userId, *email, displayName.value_or(*email)}, *deviceId};
        co_await _restoreLibraryCache();
        co_await _reconcileLocalLibraryFiles();
        std::exception_ptr failure;
        try {
            const AuthSession session = co_await m_api.refresh();
            ErrorReporter::setUser(session.user.email, session.user.id, session.user.displayName);
            co_await syncLibrary(!m_lastSyncAt || m_tracks->empty());
            // Let the first frame of the restored library through before the next calls.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await refreshPlan();
            co_await _ensureWelcomeTrack();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await reportFailure(failure, QStringLiteral("bootstrap"), true);
        }
    }
}
