// The sign-in flows that are their provider's own: Google (which can also be the sign-in
// to the account), Dropbox's browser sign-in answered on the program's scheme, and
// OneDrive by pasted token or "Sign in with Microsoft". What follows a connection —
// stored tokens, listings, links — goes through the common cloud interface.

#include "AppState.h"

#include "api/ApiClient.h"
#include "auth/OAuthTypes.h"
#include "core/ErrorReporter.h"
#include "core/Errors.h"
#include "sources/DropboxSource.h"
#include "sources/GoogleDriveSource.h"
#include "sources/OneDriveSource.h"

namespace {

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

} // namespace

bool AppState::googleSignInAvailable() const {
    return m_clouds.drive().isConfigured();
}

bool AppState::dropboxSignInAvailable() const {
    return m_clouds.dropbox().isConfigured();
}

bool AppState::microsoftSignInAvailable() const {
    return m_clouds.oneDrive().isConfigured();
}

void AppState::cancelBrowserSignIn() {
    m_clouds.drive().cancelSignIn();
}

// --- Google ---

QCoro::Task<> AppState::signInWithGoogle() {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        GoogleDriveSource& drive = m_clouds.drive();
        const GoogleAuthResult result = co_await drive.signIn();
        std::optional<AuthSession> session;
        std::exception_ptr failure;
        try {
            session =
                co_await m_api.google(result.idToken, result.accessToken, result.refreshToken, _deviceName());
            ErrorReporter::setUser(session->user.email, session->user.id, session->user.displayName);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A sign-in the account refused leaves no Drive connection half made.
            drive.signOut();
            std::rethrow_exception(failure);
        }
        co_await registerDrive(result);
        co_await persistCloudTokens(drive);
        co_await afterSignIn(*session);
    };
    co_await _run(action, false);
}

QCoro::Task<> AppState::registerDrive(GoogleAuthResult result) {
    GoogleDriveSource& drive = m_clouds.drive();
    std::exception_ptr failure;
    try {
        co_await m_api.upsertStorage(drive.sourceType(), drive.label(), result.email, result.accessToken,
                                     result.refreshToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A Drive the account refused is not left connected half way.
        drive.signOut();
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
        GoogleDriveSource& drive = m_clouds.drive();
        const quint64 session = m_sessionGeneration;
        const GoogleAuthResult result = co_await drive.signIn();
        if (session != m_sessionGeneration) {
            drive.signOut(); // signed out while the browser waited
            co_return;
        }
        co_await registerDrive(result);
        if (session != m_sessionGeneration) {
            drive.signOut();
            co_return;
        }
        co_await persistCloudTokens(drive);
        setStatus(result.email.isEmpty() ? QStringLiteral("Google Drive connected")
                                         : QStringLiteral("Google Drive connected as ") + result.email);
        notify();
    };
    co_await _run(action);
}

// --- Dropbox ---

QCoro::Task<> AppState::connectDropbox() {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        DropboxSource& dropbox = m_clouds.dropbox();
        co_await dropbox.signIn();
        co_await persistCloudTokens(dropbox);
        const std::optional<QString>& email = dropbox.email();
        setStatus(email ? QStringLiteral("Dropbox connected (%1)").arg(*email)
                        : QStringLiteral("Dropbox connected"));
    };
    co_await _run(action, false);
}

// --- OneDrive ---

QCoro::Task<> AppState::connectOneDriveWithToken(QString tokenOrFragment) {
    const std::function<QCoro::Task<>()> action = [this, tokenOrFragment]() -> QCoro::Task<> {
        OneDriveSource& oneDrive = m_clouds.oneDrive();
        const QString text = tokenOrFragment.trimmed();
        std::exception_ptr failure;
        try {
            if (text.contains(QLatin1String("access_token="))) {
                oneDrive.applyRedirectFragment(text.mid(text.indexOf(QLatin1Char('#')) + 1));
                co_await oneDrive.loadAccount();
            } else {
                co_await oneDrive.connectWithToken(text);
            }
            co_await finishOneDriveConnection(*oneDrive.session().accessToken());
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A token Microsoft refused is no connection: the source does not stay
            // "connected" with it, nor is it kept for the next start.
            if (refusedByProvider(failure)) {
                co_await _disconnectLocalCloud(oneDrive.sourceType());
            }
            std::rethrow_exception(failure);
        }
    };
    co_await _run(action, false);
}

QCoro::Task<> AppState::signInWithMicrosoft() {
    const std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        OneDriveSource& oneDrive = m_clouds.oneDrive();
        co_await oneDrive.signIn();
        // A sign-out or disconnect while the browser answered leaves no token behind.
        const std::optional<QString> token = oneDrive.session().accessToken();
        if (!token || token->isEmpty()) {
            throw StateError(QStringLiteral("Microsoft did not give access to OneDrive; try again"));
        }
        co_await finishOneDriveConnection(*token);
    };
    co_await _run(action, false);
}

// Stores the connection, registers the drive on the server and indexes it once from its root.
QCoro::Task<> AppState::finishOneDriveConnection(QString accessToken) {
    OneDriveSource& oneDrive = m_clouds.oneDrive();
    co_await persistCloudTokens(oneDrive);
    const QString type = oneDrive.sourceType();
    const std::optional<QString> name = oneDrive.accountName();
    if (m_session) {
        co_await m_api.upsertStorage(type, oneDrive.label(), name.value_or(m_session->deviceId), accessToken);
    }
    QSet<QString> known;
    for (const Track& t : *m_tracks) {
        if (t.sourceType() == type) {
            known.insert(t.remoteId());
        }
    }
    std::vector<Track> tracks = co_await oneDrive.walk(QStringLiteral("root"), {}, std::move(known));
    const size_t count = tracks.size();
    if (count > 0) {
        co_await _saveImported(std::move(tracks), oneDrive.label(), type, name);
    }
    setStatus(QStringLiteral("Synced %1 OneDrive item(s)").arg(count));
}
