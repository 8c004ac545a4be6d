/*
 * Reports plays to Last.fm through LastFmClient and keeps finished plays in a ScrobbleQueue file
 * until a send succeeds. restore reads the session key from the secure store, moving a
 * plain-preference copy across, then loads and tidies the queue and flushes it. scrobble appends a
 * play that counts and flushes. flush sends the current account's oldest plays in batches; on
 * failure it either arms m_retry with a doubling delay or ends the session. connectAccount runs
 * the token flow and a cancellable poll, and m_connectSerial lets cancelConnect stop an attempt
 * that is in progress.
 */
#include "LastFmScrobbler.h"

#include "core/AppConfig.h"
#include "core/ErrorReporter.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/StackTrace.h"
#include "platform/PreferencesStore.h"
#include "platform/SecureStore.h"
#include "platform/UrlLauncher.h"

#include <QDebug>
#include <QPointer>
#include <QStandardPaths>

#include <qcoro/qcorotimer.h>

#include <cmath>

namespace {

// Sent with sessionRejected whenever the service refuses the stored session.
const QString kRejectedText =
    QStringLiteral("Last.fm no longer accepts this connection — connect Last.fm again");

// A missing optional and an empty text both count as absent, so an empty album is never sent.
bool present(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

// Reports through ErrorReporter with the current stack and this class's tag, for failures that are
// not thrown to callers.
void logSendFailure(const QString& what) {
    ErrorReporter::captureText(QStringLiteral("LastFmError"), what, StackTrace::current(),
                               QStringLiteral("LastFmScrobbler"));
}

} // namespace

// m_client takes references to m_network and to members of m_options, which are declared before it
// and so are built first. m_nextRetry starts at the base delay.
LastFmScrobbler::LastFmScrobbler(SecureStore& secure, PreferencesStore& prefs, Options options,
                                 QObject* parent)
    : QObject(parent), m_secure(secure), m_prefs(prefs), m_options(std::move(options)),
      m_client(m_network, m_options.endpoints, m_options.credentials, m_options.allowLoopbackHttp),
      m_queue(m_options.queuePath), m_nextRetry(m_options.retryDelay) {
    // Single-shot: scheduleRetry arms it again with the next delay after each failure, and each
    // timeout starts one detached flush.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this,
            [this] { startDetached(flush(), QStringLiteral("LastFmScrobbler")); });
}

LastFmScrobbler::~LastFmScrobbler() = default;

LastFmScrobbler::Options LastFmScrobbler::defaultOptions() {
    Options o;
    o.credentials = {AppConfig::lastfmApiKey(), AppConfig::lastfmApiSecret()};
    // Each address can be replaced by the named setting, with the built-in address passed along.
    o.endpoints.api = AppConfig::providerEndpoint("RIZAZO_LASTFM_API_URL", o.endpoints.api.toString());
    o.endpoints.authorize =
        AppConfig::providerEndpoint("RIZAZO_LASTFM_AUTH_URL", o.endpoints.authorize.toString());
    o.allowLoopbackHttp = AppConfig::allowsLoopbackHttp();
    o.queuePath = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                  QStringLiteral("/lastfm_scrobbles.json");
    o.openBrowser = [](const QUrl& url) { return Platform::openInBrowser(url); };
    return o;
}

bool LastFmScrobbler::hasRealArtist(const std::optional<QString>& artist) {
    if (!artist) {
        return false;
    }
    // simplified() trims and collapses whitespace, so "  Unknown   Artist " matches "unknown
    // artist" with the case ignored.
    const QString name = artist->simplified();
    // What tag readers and players put where a file names no artist: Last.fm would file
    // such plays under an artist of that name.
    static const QStringList placeholders{QStringLiteral("unknown"), QStringLiteral("unknown artist"),
                                          QStringLiteral("[unknown]"), QStringLiteral("<unknown>")};
    return !name.isEmpty() && !placeholders.contains(name, Qt::CaseInsensitive);
}

// Example: 100 s played of a 180000 ms track gives length 180, half 90, so it counts. 20 s never
// counts. A missing or sub-second duration counts once 30 s is reached, and 240 s always counts.
bool LastFmScrobbler::counts(std::chrono::seconds played, std::optional<qint64> durationMs) {
    if (played < kMinimumPlay) {
        return false;
    }
    // Integer division drops the milliseconds, so 999 ms gives 0 and is treated as unknown.
    const qint64 length = durationMs.value_or(0) / 1000;
    if (length < 1 || played >= kLongPlay) {
        return true;
    }
    // Half the length, rounded to the nearest second with halves away from zero.
    return played.count() >= std::lround(static_cast<double>(length) * 0.5);
}

QCoro::Task<> LastFmScrobbler::restore() {
    // Watches for destruction while a read or write is awaited; each resume checks it before
    // touching members.
    const QPointer<LastFmScrobbler> self(this);
    QCoro::Task<std::optional<QString>> reading = m_secure.read(kSessionKey);
    std::optional<QString> key = co_await std::move(reading);
    if (!self) {
        co_return;
    }
    const std::optional<QString> plain = m_prefs.text(kSessionKey);
    // Migrates only when the secure store has no key, so a secure key is never overwritten by the
    // plain copy.
    if ((!key || key->isEmpty()) && plain && !plain->isEmpty()) {
        QCoro::Task<> moving = m_secure.write(kSessionKey, *plain);
        co_await std::move(moving);
        if (!self) {
            co_return;
        }
        key = plain;
    }
    // A key left in the plain preferences is a secret in clear: it goes once the secure
    // store holds one.
    if (plain) {
        // Removed even when the secure store already held its own key.
        m_prefs.remove(kSessionKey);
    }
    m_sessionKey = key;
    m_username = m_prefs.text(kUsernameKey);
    m_queue.load();
    // Must follow the two assignments above, since tidyQueue decides the fate of unowned plays
    // from the session key and username.
    tidyQueue();
    emit changed();
    if (isConnected() && !m_queue.empty()) {
        startDetached(flush(), QStringLiteral("LastFmScrobbler"));
    }
}

void LastFmScrobbler::tidyQueue() {
    try {
        // Plays queued by earlier versions under a placeholder artist are not the user's.
        const size_t placeholders =
            m_queue.removeIf([](const PendingScrobble& e) { return !hasRealArtist(e.artist); });
        if (placeholders > 0) {
            qDebug().noquote() << "Last.fm: dropped" << placeholders
                               << "waiting play(s) without a real artist";
        }
        // Plays queued before each play named its account were made by the account that is
        // connected now; with none connected nobody can tell whose they were, and sending
        // them to whoever connects next could put them in a stranger's history.
        if (m_sessionKey && !m_sessionKey->isEmpty()) {
            if (m_username && !m_username->isEmpty()) {
                // Gives the connected username to queued plays that carry no account.
                m_queue.adoptUnowned(*m_username);
            }
        } else if (const size_t unowned =
                       m_queue.removeIf([](const PendingScrobble& e) { return !e.account; });
                   unowned > 0) {
            logSendFailure(
                QStringLiteral("%1 waiting Last.fm play(s) of an unknown account were dropped").arg(unowned));
        }
    } catch (const std::exception& e) {
        // The queue stays as read in memory; the next change writes the file again.
        logSendFailure(QString::fromStdString(e.what()));
    }
}

LastFmParams LastFmScrobbler::trackParams(const Track& track) const {
    // The artist falls back to an empty text, although both callers reject plays without a real
    // artist first.
    LastFmParams p{{QStringLiteral("artist"), track.artist().value_or(QString())},
                   {QStringLiteral("track"), track.title()}};
    if (present(track.album())) {
        p.append({QStringLiteral("album"), *track.album()});
    }
    return p;
}

QCoro::Task<> LastFmScrobbler::updateNowPlaying(Track track) {
    if (!isConnected() || !hasRealArtist(track.artist())) {
        co_return;
    }
    const QPointer<LastFmScrobbler> self(this);
    LastFmParams params = trackParams(track);
    // The isConnected check above ensures m_sessionKey holds a value.
    params.append({QStringLiteral("sk"), *m_sessionKey});
    // The error is kept and rethrown later because C++ forbids co_await inside a catch handler,
    // and endRejectedSession must be awaited first.
    std::exception_ptr failure;
    bool rejected = false;
    try {
        QCoro::Task<QByteArray> calling = m_client.call(QStringLiteral("track.updateNowPlaying"), params);
        co_await std::move(calling);
    } catch (const LastFmError& e) {
        failure = std::current_exception();
        rejected = e.sessionInvalid();
    }
    // Skipped when the object is gone; the original error is still rethrown.
    if (rejected && self) {
        co_await endRejectedSession();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> LastFmScrobbler::scrobble(Track track, QDateTime startedAt) {
    if (!isConnected() || !hasRealArtist(track.artist())) {
        co_return;
    }
    // Seconds from the recorded start to now, taken from the injectable clock.
    const auto played = std::chrono::seconds(startedAt.secsTo(m_options.now()));
    if (!counts(played, track.durationMs())) {
        co_return;
    }
    // Each play records the account connected now, so flush only ever sends it for that account.
    PendingScrobble entry{*track.artist(), track.title(),
                          present(track.album()) ? track.album() : std::nullopt, startedAt.toSecsSinceEpoch(),
                          m_username};
    try {
        m_queue.append(std::move(entry));
    } catch (const std::exception& e) {
        // Still queued in memory; the next change writes the file again.
        logSendFailure(QString::fromStdString(e.what()));
    }
    // Emitted even if the file write failed, since the play is queued in memory either way.
    emit changed();
    co_await flush();
}

QCoro::Task<> LastFmScrobbler::flush() {
    // m_flushing keeps a second loop, for example from the retry timer, from sending the same
    // oldest plays again while a send is awaited.
    if (m_flushing || !isConnected()) {
        co_return;
    }
    const QPointer<LastFmScrobbler> self(this);
    m_flushing = true;
    // Any pending retry is cancelled because this run sends now.
    m_retry.stop();
    // Copied so the loop can notice a disconnect, reconnect or rejection that happens during an
    // await.
    const QString sessionKey = *m_sessionKey;
    // Only this account's plays: others wait for their own account to connect again.
    const std::optional<QString> account = m_username;
    while (self && m_queue.countFor(account) > 0 && m_sessionKey == sessionKey) {
        // At most 50 plays, oldest first, of this account only.
        const std::vector<PendingScrobble> batch = m_queue.oldest(kBatchSize, account);
        LastFmParams params;
        for (size_t i = 0; i < batch.size(); ++i) {
            // Batch parameters are indexed by position: artist[0], track[0], timestamp[0],
            // artist[1] and so on.
            const QString n = QStringLiteral("[%1]").arg(i);
            params.append({QStringLiteral("artist") + n, batch[i].artist});
            params.append({QStringLiteral("track") + n, batch[i].track});
            if (present(batch[i].album)) {
                params.append({QStringLiteral("album") + n, *batch[i].album});
            }
            params.append({QStringLiteral("timestamp") + n, QString::number(batch[i].timestamp)});
        }
        params.append({QStringLiteral("sk"), sessionKey});
        // The outcome is decided inside the catch handlers but acted on after them, because
        // co_await is not allowed in a handler.
        enum class Outcome { sent, retryLater, sessionEnded, dropBatch, stop } outcome = Outcome::sent;
        QString why;
        try {
            QCoro::Task<QByteArray> calling = m_client.call(QStringLiteral("track.scrobble"), params);
            co_await std::move(calling);
        } catch (const LastFmError& e) {
            why = QStringLiteral("Last.fm refused %1 scrobble(s): %2 (code %3, HTTP %4)")
                      .arg(batch.size())
                      .arg(QString::fromStdString(e.what()))
                      .arg(e.code())
                      .arg(e.status());
            if (e.sessionInvalid()) {
                outcome = Outcome::sessionEnded;
            } else if (e.code() == 6) {
                // The service judged the batch itself malformed: sending it again cannot help.
                outcome = Outcome::dropBatch;
            } else {
                // Busy or down, or a configuration the service refuses (key, signature):
                // the plays wait.
                outcome = Outcome::retryLater;
            }
        } catch (const NetworkError& e) {
            outcome = Outcome::retryLater;
            why = QStringLiteral("Last.fm could not be reached: ") + QString::fromStdString(e.what());
        } catch (const std::exception& e) {
            outcome = Outcome::stop;
            why = QString::fromStdString(e.what());
        }
        if (!self) {
            // Returns without touching members, since the object was destroyed during the send.
            co_return;
        }
        if (m_sessionKey != sessionKey) {
            break; // disconnected meanwhile: what was sent is the account's, the queue is gone
        }
        if (outcome == Outcome::sent || outcome == Outcome::dropBatch) {
            if (outcome == Outcome::dropBatch) {
                logSendFailure(why + QStringLiteral("; these plays were dropped"));
            }
            try {
                // Removes exactly the plays just sent from this account's oldest entries; a failed
                // file write is only logged.
                m_queue.dropOldest(batch.size(), account);
            } catch (const std::exception& e) {
                logSendFailure(QString::fromStdString(e.what()));
            }
            // A success or drop resets the back-off, so the next failure waits the base delay
            // again.
            m_nextRetry = m_options.retryDelay;
            emit changed();
            continue;
        }
        if (outcome == Outcome::retryLater) {
            qDebug().noquote() << why << "- will try again";
            // With the defaults, later attempts wait 1, 2, 4, 8 and 16 minutes, then 30 minutes
            // from then on.
            scheduleRetry();
        } else if (outcome == Outcome::sessionEnded) {
            // Cleared here because this path returns before the reset at the end of the loop.
            m_flushing = false;
            co_await endRejectedSession();
            co_return;
        } else {
            // Unexpected errors are logged and the loop stops without arming a retry; the plays
            // wait for the next flush.
            logSendFailure(why);
        }
        break;
    }
    if (self) {
        // Only touched when the object still exists.
        m_flushing = false;
    }
}

void LastFmScrobbler::scheduleRetry() {
    m_retry.start(m_nextRetry);
    // Example: base 1 min gives 1, 2, 4, 8, 16, then 30 and 30 again; the min caps the doubling at
    // the maximum.
    m_nextRetry = std::min(m_nextRetry * 2, m_options.maxRetryDelay);
}

QCoro::Task<> LastFmScrobbler::endRejectedSession() {
    // The plays stay queued, each with its account: they go out once that account is
    // connected again, never to another one.
    m_sessionKey.reset();
    // Memory is cleared first, so isConnected is false before the signals go out and before the
    // await.
    m_username.reset();
    m_retry.stop();
    m_prefs.remove(kUsernameKey);
    emit changed();
    emit sessionRejected(kRejectedText);
    // Removing the stored key can fail; the session is already forgotten in memory, so the error
    // is only logged.
    try {
        QCoro::Task<> removing = m_secure.remove(kSessionKey);
        co_await std::move(removing);
    } catch (const std::exception& e) {
        logSendFailure(QStringLiteral("The refused Last.fm session could not be removed: ") +
                       QString::fromStdString(e.what()));
    }
}

QCoro::Task<> LastFmScrobbler::connectAccount() {
    if (!available()) {
        throw StateError(QStringLiteral("Set LASTFM_API_KEY and LASTFM_API_SECRET to enable Last.fm"));
    }
    if (m_connecting) {
        throw StateError(QStringLiteral("Last.fm is already being connected"));
    }
    const QPointer<LastFmScrobbler> self(this);
    // Each attempt takes a new serial; cancelConnect bumps it, which makes stillWanted false for
    // this attempt.
    const int serial = ++m_connectSerial;
    m_connecting = true;
    emit changed();
    // Captures by reference locals that live in the coroutine frame, so they stay valid across the
    // awaits.
    const auto stillWanted = [&] { return self && m_connectSerial == serial; };
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> asking = m_client.getToken();
        const QString token = co_await std::move(asking);
        if (!stillWanted()) {
            throw std::runtime_error("Connecting Last.fm was cancelled");
        }
        // A missing opener fails the same way as one that returns false.
        if (!m_options.openBrowser || !m_options.openBrowser(m_client.authorizationUrl(token))) {
            throw std::runtime_error("The browser could not be opened for Last.fm");
        }
        const auto deadline = std::chrono::steady_clock::now() + m_options.connectLimit;
        // Example: the default 3 s interval gives fifteen 200 ms sleeps between polls; a 100 ms
        // interval gives one sleep of 100 ms.
        const auto step = std::min(m_options.connectPollInterval, std::chrono::milliseconds(200));
        std::optional<LastFmSession> session;
        while (!session) {
            // Small steps, so that a cancel ends the wait at once.
            for (auto waited = std::chrono::milliseconds(0); waited < m_options.connectPollInterval;
                 waited += step) {
                co_await QCoro::sleepFor(step);
                if (!stillWanted()) {
                    throw std::runtime_error("Connecting Last.fm was cancelled");
                }
            }
            try {
                QCoro::Task<LastFmSession> polling = m_client.getSession(token);
                session = co_await std::move(polling);
            } catch (const LastFmError& e) {
                // Code 15 ends the attempt with a text asking to connect again.
                if (e.code() == 15) {
                    throw std::runtime_error("The Last.fm authorisation expired — connect again");
                }
                // Not yet authorised, or a temporary failure, means poll again; any other service
                // error ends the attempt.
                if (!e.tokenNotAuthorized() && !e.temporary()) {
                    throw;
                }
            }
            if (!stillWanted()) {
                throw std::runtime_error("Connecting Last.fm was cancelled");
            }
            // The deadline is checked only after a poll, so the wait can run one interval past the
            // limit.
            if (!session && std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error("Last.fm access was not allowed in time — connect again");
            }
        }
        // The key is written to the secure store before it is held in memory; a failed write
        // leaves the scrobbler disconnected.
        QCoro::Task<> storing = m_secure.write(kSessionKey, session->key);
        co_await std::move(storing);
        if (!stillWanted()) {
            throw std::runtime_error("Connecting Last.fm was cancelled");
        }
        m_prefs.setText(kUsernameKey, session->name);
        m_sessionKey = session->key;
        m_username = session->name;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the attempt still current clears m_connecting; a cancelled one was already cleared by
    // cancelConnect and must not clear a newer attempt's flag.
    if (self && m_connectSerial == serial) {
        m_connecting = false;
        emit changed();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Reached only on success, so queued plays are sent at once.
    if (!m_queue.empty()) {
        startDetached(flush(), QStringLiteral("LastFmScrobbler"));
    }
}

void LastFmScrobbler::cancelConnect() {
    if (m_connecting) {
        // Bumping the serial makes the running attempt stop at its next check, within one 200 ms
        // step at most.
        ++m_connectSerial;
        m_connecting = false;
        emit changed();
    }
}

void LastFmScrobbler::forgetLocally() {
    cancelConnect();
    m_sessionKey.reset();
    m_username.reset();
    m_retry.stop();
    try {
        // Drops the waiting plays of every account, not only the connected one.
        m_queue.clear();
    } catch (const std::exception& e) {
        logSendFailure(QString::fromStdString(e.what()));
    }
    emit changed();
}

QCoro::Task<> LastFmScrobbler::disconnect() {
    forgetLocally();
    // Unlike forgetLocally, the stored username and the secure session key are erased as well.
    m_prefs.remove(kUsernameKey);
    QCoro::Task<> removing = m_secure.remove(kSessionKey);
    co_await std::move(removing);
}
