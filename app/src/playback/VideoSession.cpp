/*
 * Wraps one player that is made on first use and turns its signals into the callbacks and signals
 * the rest of the program uses. An open increments m_openGeneration, closes the previous video
 * while keeping the engine, makes the player if there is none, rewires the subscriptions and
 * awaits the player's open, then takes or gives up the keep-awake lock. After each wait it checks
 * that no newer open or stop has taken over. Closing stops the player and, when asked to, hands
 * the player to deferred deletion after engineStopping so renderers go first; it also clears the
 * track and error. Position reports pass through a throttle built on the options' clock and
 * interval.
 */
#include "playback/VideoSession.h"

#include "core/Errors.h"
#include "core/StackTrace.h"
#include "platform/KeepAwake.h"
#include "playback/VideoPlayer.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>

#include <clocale>
#include <exception>
#include <stdexcept>

VideoSession::VideoSession(KeepAwake* keepAwake, Options options, QObject* parent)
    : QObject(parent), m_keepAwake(keepAwake), m_options(std::move(options)) {}

VideoSession::~VideoSession() {
    // The subscriptions are cut first, and engineStopping is emitted while m_player still lives,
    // because members are destroyed only after this body. Surfaces can therefore drop their
    // renderers before the player goes.
    unsubscribe();
    if (m_player) {
        emit engineStopping();
    }
}

void VideoSession::initializeEngine() {
    // libmpv refuses to start under a locale whose decimal point is not '.'.
    std::setlocale(LC_NUMERIC, "C");
}

std::chrono::steady_clock::time_point VideoSession::now() const {
    // Tests can inject a clock through the options; otherwise the steady clock is used.
    return m_options.now ? m_options.now() : std::chrono::steady_clock::now();
}

std::optional<QString> VideoSession::resolveUrl(const Track& track) {
    // A local path wins only when it is set and not empty; otherwise pathOrUri is tried, so a
    // track whose local path is "" falls back to its URI.
    const std::optional<QString> path =
        track.localPath() && !track.localPath()->isEmpty() ? track.localPath() : track.pathOrUri();
    if (!path || path->isEmpty()) {
        return std::nullopt;
    }
    // Anything starting with "http" (so "https" too) passes unchecked; any other path must name an
    // existing regular file, not a directory.
    if (!path->startsWith(QStringLiteral("http")) && !QFileInfo(*path).isFile()) {
        return std::nullopt;
    }
    return path;
}

bool VideoSession::isPlaying() const {
    return m_player && m_player->playing();
}

bool VideoSession::isCompleted() const {
    // Requiring a track makes this false after close() resets it, even while the player still
    // reports having reached the end.
    return m_player && m_track && m_player->completed();
}

VideoSession::Duration VideoSession::position() const {
    return m_player ? m_player->position() : Duration(0);
}

VideoSession::Duration VideoSession::duration() const {
    return m_player ? m_player->duration() : Duration(0);
}

QString VideoSession::subtitleText() const {
    return m_player ? m_player->subtitleText() : QString();
}

void VideoSession::notifyFullscreen(bool fullscreen) {
    emit fullscreenChanged(fullscreen);
    emit changed();
}

std::unique_ptr<VideoRenderer> VideoSession::createRenderer(VideoRenderer::ProcAddress procAddress,
                                                            void* procContext,
                                                            std::function<void()> onUpdate) {
    if (!m_player) {
        return nullptr;
    }
    return m_player->createRenderer(procAddress, procContext, std::move(onUpdate));
}

void VideoSession::unsubscribe() {
    for (QMetaObject::Connection& connection : m_subscriptions) {
        QObject::disconnect(connection);
        // Resetting each slot leaves the array ready for the next subscribe().
        connection = {};
    }
}

// Five connections fill the five slots. The subtitle connection is made once at player creation,
// outside this array, so it survives resubscribing.
void VideoSession::subscribe() {
    VideoPlayer* player = m_player.get();
    m_subscriptions[0] = connect(player, &VideoPlayer::playingChanged, this, [this, player](bool playing) {
        if (onPosition) {
            onPosition(playing, player->position(), player->duration());
        }
        emit changed();
    });
    m_subscriptions[1] = connect(player, &VideoPlayer::positionChanged, this, &VideoSession::reportPosition);
    m_subscriptions[2] =
        connect(player, &VideoPlayer::durationChanged, this, [this, player](Duration duration) {
            if (onPosition) {
                onPosition(player->playing(), player->position(), duration);
            }
        });
    m_subscriptions[3] = connect(player, &VideoPlayer::completedChanged, this, [this](bool completed) {
        if (completed && onCompleted) {
            onCompleted();
        }
    });
    // An empty error text changes nothing; a non-empty one replaces the last error shown.
    m_subscriptions[4] = connect(player, &VideoPlayer::errorReported, this, [this](const QString& text) {
        if (!text.isEmpty()) {
            m_errorText = text;
            emit changed();
        }
    });
}

void VideoSession::reportPosition(Duration position) {
    const auto time = now();
    // The first report always passes because no time is recorded yet. With a 500 ms interval,
    // reports at 0, 300 and 600 ms let 0 and 600 through and drop 300.
    if (m_lastPositionReport && time - *m_lastPositionReport < m_options.positionInterval) {
        return;
    }
    m_lastPositionReport = time;
    if (onPosition) {
        onPosition(m_player && m_player->playing(), position, duration());
    }
    emit positionReported(position);
}

void VideoSession::releaseRenderer(std::unique_ptr<VideoRenderer> renderer) {
    if (!renderer) {
        return;
    }
    // The renderer is destroyed before the signal, so a surface that reacts to rendererReleased
    // can get one right away.
    renderer.reset();
    emit rendererReleased();
}

QCoro::Task<> VideoSession::releaseKeepAwake() {
    if (!m_keepAwake) {
        co_return;
    }
    // A failing release is only logged; closing and opening go on regardless.
    try {
        co_await m_keepAwake->release();
    } catch (const std::exception& error) {
        qDebug().noquote() << "keep-awake release failed:" << ::errorText(error);
    }
}

QCoro::Task<> VideoSession::open(Track track, bool keepAwake, HeaderMap headers, QString url) {
    // Any open or stop started later changes this counter, and this open compares against it after
    // each wait.
    const std::uint64_t generation = ++m_openGeneration;
    // The keep-awake lock answers from outside: the session may be gone by then.
    const QPointer<VideoSession> self(this);
    // self is checked first, so a session destroyed during a wait is never read through this.
    const auto overtaken = [this, self, generation] { return !self || generation != m_openGeneration; };
    // The old video closes but the engine stays, so renderers survive from one video to the next.
    co_await close(false);
    if (overtaken()) {
        throw std::runtime_error("Loading interrupted");
    }
    m_errorText.reset();
    m_track = track;
    emit changed();

    std::exception_ptr failure;
    try {
        // The numeric locale is set before any player is made, since libmpv may refuse to start
        // otherwise.
        initializeEngine();
        if (!m_player) {
            VideoPlayer::Config config;
            config.videoOutput = m_options.videoOutput;
            config.audioOutput = m_options.audioOutput;
            m_player = std::make_unique<VideoPlayer>(config);
            // A new player gets the volume and mute kept from earlier setVolume calls.
            m_player->setVolume(m_volume, m_muted);
            connect(m_player.get(), &VideoPlayer::subtitleTextChanged, this, &VideoSession::changed);
            emit engineStarted();
        }
        // Unsubscribing first keeps each player signal wired exactly once, even when the player is
        // reused.
        unsubscribe();
        subscribe();

        QCoro::Task<> opening = m_player->open(url, headers);
        co_await std::move(opening);
        if (overtaken()) {
            throw std::runtime_error("Loading interrupted");
        }
        // Without keepAwake the lock is released, so a previous video's lock does not outlast it.
        if (keepAwake && m_keepAwake) {
            try {
                co_await m_keepAwake->acquire();
            } catch (const std::exception& error) {
                // A desktop without a screen saver service still plays the video.
                qDebug().noquote() << "keep-awake failed:" << ::errorText(error);
            }
        } else if (!keepAwake) {
            co_await releaseKeepAwake();
        }
        if (overtaken()) {
            throw std::runtime_error("Loading interrupted");
        }
        // Listeners learn right away that playback started at zero, with whatever duration the
        // player knows so far.
        if (onPosition) {
            onPosition(true, Duration(0), duration());
        }
        emit changed();
    } catch (...) {
        // The exception is kept and handled after the try block, so its text can be logged and
        // shown before it is thrown again.
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    const QString text = ::errorText(failure);
    qDebug().noquote() << QStringLiteral("VideoSession.open failed: ") + text + QLatin1Char('\n') +
                              StackTrace::current().toText();
    // Only the newest open, on a live session, records its error; an overtaken one still throws to
    // its caller.
    if (self && !overtaken()) {
        m_errorText = text;
        emit changed();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> VideoSession::stop(bool disposeEngine) {
    // Any open still under way gives way.
    ++m_openGeneration;
    co_await close(disposeEngine);
}

QCoro::Task<> VideoSession::close(bool disposeEngine) {
    if (m_player) {
        // A failed stop is only logged, so the track, error and keep-awake state below are always
        // cleared.
        try {
            QCoro::Task<> stopping = m_player->stop();
            co_await std::move(stopping);
        } catch (const std::exception& error) {
            qDebug().noquote() << "video stop failed:" << ::errorText(error);
        }
    }
    if (disposeEngine && m_player) {
        unsubscribe();
        emit engineStopping();
        // This may run inside the player's own event handling (its stop reply
        // resumed us): it goes once that has returned.
        VideoPlayer* player = m_player.release();
        // This also removes the subtitle connection made when the player was created.
        player->disconnect(this);
        player->deleteLater();
    }
    m_track.reset();
    m_errorText.reset();
    // Releasing the lock waits on the outside, so the session may be gone before changed() is
    // emitted.
    const QPointer<VideoSession> self(this);
    co_await releaseKeepAwake();
    if (self) {
        emit changed();
    }
}

QCoro::Task<> VideoSession::play() {
    if (m_player) {
        m_player->play();
    }
    co_return;
}

QCoro::Task<> VideoSession::pause() {
    if (m_player) {
        m_player->pause();
    }
    co_return;
}

QCoro::Task<> VideoSession::seek(Duration position) {
    // Between videos there is nothing to seek in.
    if (m_player && m_track) {
        QCoro::Task<> seeking = m_player->seek(position);
        co_await std::move(seeking);
    }
}

void VideoSession::setVolume(int percent, bool muted) {
    // The values are stored even without a player, so the next player created by open starts with
    // them.
    m_volume = percent;
    m_muted = muted;
    if (m_player) {
        m_player->setVolume(percent, muted);
    }
}

QCoro::Task<> VideoSession::togglePlay() {
    // The choice rests on the player's reported state at this moment, so a video that is still
    // loading counts as not playing.
    if (isPlaying()) {
        co_await pause();
    } else {
        co_await play();
    }
}
