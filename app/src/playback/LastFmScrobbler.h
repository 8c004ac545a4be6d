#pragma once

#include "auth/LastFmClient.h"
#include "models/Track.h"
#include "playback/ScrobbleQueue.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;
class SecureStore;

// Reports the track now playing and finished plays to Last.fm for a connected account.
// Plays that cannot be sent at once (offline, the service down or busy) wait in a
// queue on disk and go out later in batches, oldest first, with their start times.
class LastFmScrobbler : public QObject {
    Q_OBJECT
public:
    struct Options {
        LastFmEndpoints endpoints;
        LastFmCredentials credentials;
        bool allowLoopbackHttp = false;
        QString queuePath;
        // Opens the authorisation page in the user's browser; false when it cannot.
        std::function<bool(const QUrl&)> openBrowser;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        // A queue that could not be sent is tried again after this, doubling up to the maximum.
        std::chrono::milliseconds retryDelay{std::chrono::minutes(1)};
        std::chrono::milliseconds maxRetryDelay{std::chrono::minutes(30)};
        // While connecting, the session is asked for at this interval until the user allowed
        // access or the limit is reached.
        std::chrono::milliseconds connectPollInterval{std::chrono::seconds(3)};
        std::chrono::milliseconds connectLimit{std::chrono::minutes(5)};
    };

    static constexpr size_t kBatchSize = 50;
    static constexpr std::chrono::seconds kMinimumPlay{30};
    static constexpr std::chrono::seconds kLongPlay{240};
    static inline const QString kSessionKey = QStringLiteral("lastfmSessionKey");
    static inline const QString kUsernameKey = QStringLiteral("lastfmUsername");

    LastFmScrobbler(SecureStore& secure, PreferencesStore& prefs, Options options, QObject* parent = nullptr);
    ~LastFmScrobbler() override;

    // The program's own configuration: the build's key and secret, the published
    // addresses, the queue in the application-support folder, the system browser.
    static Options defaultOptions();

    // Whether a play of `played` on a track `durationMs` long counts as a scrobble.
    static bool counts(std::chrono::seconds played, std::optional<qint64> durationMs);
    // An artist Last.fm can file a play under: not blank and not a placeholder such as
    // "Unknown" or "Unknown artist". Plays without one are neither announced nor scrobbled.
    static bool hasRealArtist(const std::optional<QString>& artist);

    // The stored session (moving one from the old plain preference into the secure
    // store), the queue file, and a first attempt to send what waits in it.
    QCoro::Task<> restore();
    // This build can talk to Last.fm: it has a key and a secret.
    bool available() const { return m_options.credentials.complete(); }
    bool hasApiKey() const { return !m_options.credentials.apiKey.isEmpty(); }
    bool isConnected() const { return available() && m_sessionKey && !m_sessionKey->isEmpty(); }
    const std::optional<QString>& username() const { return m_username; }
    bool connecting() const { return m_connecting; }
    // Plays waiting, of every account.
    size_t pendingCount() const { return m_queue.size(); }

    // Throws when the service cannot be reached or refuses; a refused session disconnects.
    QCoro::Task<> updateNowPlaying(Track track);
    // Queues the play when it counts and sends what waits. Never throws for a failed
    // send: the play waits for the next attempt.
    QCoro::Task<> scrobble(Track track, QDateTime startedAt);
    // Sends waiting plays in batches until the queue is empty or a send fails.
    QCoro::Task<> flush();

    // Desktop authentication: a token, the browser on the authorisation page, and the
    // session once the user allowed access. Throws with a readable text when it fails,
    // is cancelled or the time is up.
    QCoro::Task<> connectAccount();
    void cancelConnect();
    // Forgets the account and the plays waiting for it.
    QCoro::Task<> disconnect();
    // Forgets the account in memory only (the stores were wiped by a sign-out).
    void forgetLocally();

signals:
    void changed();
    // The service no longer accepts the session: the account was disconnected.
    void sessionRejected(const QString& text);

private:
    LastFmParams trackParams(const Track& track) const;
    // After reading the queue: placeholder artists out, and an owner for old entries.
    void tidyQueue();
    QCoro::Task<> endRejectedSession();
    void scheduleRetry();

    SecureStore& m_secure;
    PreferencesStore& m_prefs;
    Options m_options;
    QNetworkAccessManager m_network;
    LastFmClient m_client;
    ScrobbleQueue m_queue;
    std::optional<QString> m_sessionKey;
    std::optional<QString> m_username;
    bool m_flushing = false;
    bool m_connecting = false;
    int m_connectSerial = 0;
    QTimer m_retry;
    std::chrono::milliseconds m_nextRetry;
};
