/*
 * Implements a player made on first need: warmUp runs prepare on a worker thread, then settle
 * calls make on this object's thread, forwards the engine's signals and hands it the wishes stored
 * meanwhile. Calls that need the player co_await a Made awaiter, which parks them in m_waiting and
 * starts warming; settle resumes them in order. Other setters and getters forward once the engine
 * exists, else store a wish or report an idle player.
 */
#include "playback/DeferredEngine.h"

#include <QDebug>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <stdexcept>
#include <utility>

// Suspends a call until the player is made (or could not be), then gives it.
class DeferredEngine::Made {
public:
    explicit Made(DeferredEngine* owner) : m_owner(owner) {}
    // Once settled there is no suspension: a later call goes straight to await_resume, which gives
    // the engine or throws the stored failure.
    bool await_ready() const noexcept { return m_owner->m_settled; }
    // Needing the player is enough to start making it; warmUp does nothing more when making has
    // already begun.
    void await_suspend(std::coroutine_handle<> waiter) {
        m_owner->m_waiting.push_back(waiter);
        m_owner->warmUp();
    }
    PlayerEngine& await_resume() const { return m_owner->made(); }

private:
    DeferredEngine* m_owner;
};

DeferredEngine::DeferredEngine(Prepare prepare, Make make, QObject* parent)
    : PlayerEngine(parent), m_prepare(std::move(prepare)), m_make(std::move(make)) {}

// Calls still waiting stay suspended: nothing may run on a player being destroyed.
DeferredEngine::~DeferredEngine() = default;

void DeferredEngine::warmUp() {
    if (m_started) {
        return;
    }
    // Set before the worker starts, so repeated warmUp calls run prepare only once.
    m_started = true;
    // The continuation runs on this object's thread, and not at all once it is gone.
    QtConcurrent::run(m_prepare).then(this, [this](const std::string& failure) { settle(failure); });
}

// An empty failure from prepare lets make run; a throw from make becomes the reason, and a null
// engine without one gets a generic reason. For example, prepare returning "" and make throwing
// "no device" leaves no engine and m_failure "no device".
void DeferredEngine::settle(std::string failure) {
    if (failure.empty()) {
        try {
            m_engine = m_make();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!m_engine && failure.empty()) {
            failure = "the player could not be made";
        }
    }
    // Each signal of the real engine is re-emitted by this object, so watchers connected at
    // start-up need not reconnect.
    if (m_engine) {
        PlayerEngine* engine = m_engine.get();
        connect(engine, &PlayerEngine::currentIndexChanged, this, &PlayerEngine::currentIndexChanged);
        connect(engine, &PlayerEngine::playingChanged, this, &PlayerEngine::playingChanged);
        connect(engine, &PlayerEngine::processingStateChanged, this, &PlayerEngine::processingStateChanged);
        connect(engine, &PlayerEngine::durationChanged, this, &PlayerEngine::durationChanged);
        connect(engine, &PlayerEngine::positionChanged, this, &PlayerEngine::positionChanged);
        connect(engine, &PlayerEngine::errorOccurred, this, &PlayerEngine::errorOccurred);
        connect(engine, &PlayerEngine::playbackEvent, this, &PlayerEngine::playbackEvent);
        // Stored settings reach the engine before any waiter resumes, so the first load already
        // uses them.
        if (m_gapless) {
            engine->setGapless(*m_gapless);
        }
        if (m_volume) {
            engine->setVolume(m_volume->first, m_volume->second);
        }
        // playingChanged was emitted when the wish was stored, so only the engine is told; a pause
        // wish needs no call.
        if (m_playWanted) {
            engine->play();
        }
    } else {
        m_failure = std::move(failure);
        qWarning().noquote() << "no audio player:" << QString::fromStdString(m_failure);
    }
    // Set before resuming, so a resumed call that awaits the player again does not suspend.
    m_settled = true;
    // In the order they asked: a later load then interrupts an earlier one, as it would
    // have on a player that was there from the start.
    for (const std::coroutine_handle<> waiter : std::exchange(m_waiting, {})) {
        waiter.resume();
    }
}

PlayerEngine& DeferredEngine::made() const {
    if (!m_engine) {
        // Reached only after settle without an engine, when m_failure holds the reason.
        throw std::runtime_error(m_failure);
    }
    return *m_engine;
}

// Before the player exists, play and pause only flip this wish, still signalling it; a repeated
// wish emits nothing. play() then pause() emits playingChanged(true), then (false), and settle
// starts nothing.
void DeferredEngine::setPlayWanted(bool wanted) {
    if (m_playWanted == wanted) {
        return;
    }
    m_playWanted = wanted;
    emit playingChanged(wanted);
    emit playbackEvent();
}

// Every load waits for the player, making it if warmUp has not been called.
QCoro::Task<> DeferredEngine::setSources(std::vector<AudioSource> sources, int startIndex) {
    Made player(this);
    PlayerEngine& engine = co_await player;
    QCoro::Task<> loading = engine.setSources(std::move(sources), startIndex);
    co_await std::move(loading);
}

QCoro::Task<bool> DeferredEngine::replaceAroundCurrent(std::vector<AudioSource> sources, int startIndex) {
    // With no engine and no call waiting there is nothing around a current track, so false comes
    // back without making the player.
    if (idleWithoutPlayer()) {
        co_return false;
    }
    Made player(this);
    PlayerEngine& engine = co_await player;
    QCoro::Task<bool> replacing = engine.replaceAroundCurrent(std::move(sources), startIndex);
    co_return co_await std::move(replacing);
}

QCoro::Task<> DeferredEngine::addSource(AudioSource source) {
    Made player(this);
    PlayerEngine& engine = co_await player;
    QCoro::Task<> adding = engine.addSource(std::move(source));
    co_await std::move(adding);
}

void DeferredEngine::play() {
    if (m_engine) {
        m_engine->play();
    } else {
        setPlayWanted(true);
    }
}

void DeferredEngine::pause() {
    if (m_engine) {
        m_engine->pause();
    } else {
        setPlayWanted(false);
    }
}

QCoro::Task<> DeferredEngine::seek(Duration position) {
    // Seeking an idle player that has none does nothing and does not start making one.
    if (idleWithoutPlayer()) {
        co_return;
    }
    Made player(this);
    PlayerEngine& engine = co_await player;
    QCoro::Task<> seeking = engine.seek(position);
    co_await std::move(seeking);
}

QCoro::Task<> DeferredEngine::stop() {
    if (idleWithoutPlayer()) {
        co_return;
    }
    Made player(this);
    PlayerEngine& engine = co_await player;
    QCoro::Task<> stopping = engine.stop();
    co_await std::move(stopping);
}

void DeferredEngine::setGapless(bool enabled) {
    if (m_engine) {
        m_engine->setGapless(enabled);
    } else {
        // Kept for settle, which applies only the last value told.
        m_gapless = enabled;
    }
}

void DeferredEngine::setVolume(int percent, bool muted) {
    if (m_engine) {
        m_engine->setVolume(percent, muted);
    } else {
        m_volume = std::pair(percent, muted);
    }
}

// Until made, getters describe an idle player with no sources at normal speed; playing() alone
// reports the stored wish.
std::optional<int> DeferredEngine::currentIndex() const {
    return m_engine ? m_engine->currentIndex() : std::nullopt;
}

int DeferredEngine::sourceCount() const {
    return m_engine ? m_engine->sourceCount() : 0;
}

PlayerEngine::Duration DeferredEngine::position() const {
    return m_engine ? m_engine->position() : Duration::zero();
}

PlayerEngine::Duration DeferredEngine::bufferedPosition() const {
    return m_engine ? m_engine->bufferedPosition() : Duration::zero();
}

std::optional<PlayerEngine::Duration> DeferredEngine::duration() const {
    return m_engine ? m_engine->duration() : std::nullopt;
}

ProcessingState DeferredEngine::processingState() const {
    return m_engine ? m_engine->processingState() : ProcessingState::Idle;
}

bool DeferredEngine::playing() const {
    return m_engine ? m_engine->playing() : m_playWanted;
}

double DeferredEngine::speed() const {
    return m_engine ? m_engine->speed() : 1.0;
}

bool DeferredEngine::equalizerEnabled() const {
    return m_engine && m_engine->equalizerEnabled();
}

// Equalizer calls always wait for the player, starting to make it if needed.
QCoro::Task<> DeferredEngine::setEqualizerEnabled(bool enabled) {
    Made player(this);
    PlayerEngine& engine = co_await player;
    QCoro::Task<> setting = engine.setEqualizerEnabled(enabled);
    co_await std::move(setting);
}

QCoro::Task<EqualizerParameters> DeferredEngine::equalizerParameters() {
    Made player(this);
    PlayerEngine& engine = co_await player;
    QCoro::Task<EqualizerParameters> reading = engine.equalizerParameters();
    co_return co_await std::move(reading);
}

QCoro::Task<> DeferredEngine::setEqualizerBandGain(int band, double gainDb) {
    Made player(this);
    PlayerEngine& engine = co_await player;
    QCoro::Task<> setting = engine.setEqualizerBandGain(band, gainDb);
    co_await std::move(setting);
}
