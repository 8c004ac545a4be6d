/*
 * A test double for the player engine that records each request and changes its state only when a
 * call or a script method tells it to. Loading requests go into loads, seeks into seeks and stops
 * into stops. The fields sources, m_index, m_position and m_state hold what the engine currently
 * plays. Loads, play, pause and the script methods announce their changes with a specific signal
 * followed by playbackEvent. Seek, addSource and stop change their fields without announcing them,
 * apart from any state change that setState reports.
 */
#include "ScriptedEngine.h"

#include <QStringList>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

// The load is recorded before anything else, so a test sees it even when it later fails or is
// overtaken. loadNumber is this call's position in loads and is checked again after the wait.
QCoro::Task<> ScriptedEngine::setSources(std::vector<AudioSource> newSources, int startIndex) {
    loads.push_back({newSources, startIndex});
    const std::size_t loadNumber = loads.size();
    setState(ProcessingState::Loading);
    // The coroutine can suspend only when loadDelay is positive. That wait is the only window in
    // which a newer setSources or replaceAroundCurrent can push another load.
    if (loadDelay.count() > 0) {
        co_await QCoro::sleepFor(loadDelay);
    }
    // A newer call grew loads during the wait. For example, this call recorded load 1 and another
    // made the size 2, so this older load gives up and leaves sources and state to the newer one.
    if (loadNumber != loads.size()) {
        throw std::runtime_error("Loading interrupted");
    }
    // If the knob returns a message, the state goes back to Idle before the throw, so a failed
    // load does not leave the engine stuck in Loading.
    if (loadFailure) {
        if (auto failure = loadFailure(newSources)) {
            setState(ProcessingState::Idle);
            throw std::runtime_error(failure->toStdString());
        }
    }
    sources = std::move(newSources);
    m_position = Duration::zero();
    // An empty list leaves no current index; otherwise startIndex is taken as given, without
    // checking it against the list size.
    m_index = sources.empty() ? std::nullopt : std::optional(startIndex);
    // Ready is announced before the index change, so listeners reacting to currentIndexChanged
    // already see a loaded engine.
    setState(ProcessingState::Ready);
    emit currentIndexChanged(m_index);
    emit playbackEvent();
}

// The current item is kept only when the knob allows it, a current index lies inside the old list,
// and the old current source is the same stream as newSources[startIndex]. Otherwise the call
// returns false and records nothing.
QCoro::Task<bool> ScriptedEngine::replaceAroundCurrent(std::vector<AudioSource> newSources, int startIndex) {
    if (!canKeepCurrent || !m_index || *m_index >= static_cast<int>(sources.size()) ||
        !sources[static_cast<std::size_t>(*m_index)].sameStream(
            newSources[static_cast<std::size_t>(startIndex)])) {
        co_return false;
    }
    // The load is recorded with keptCurrent set. Unlike setSources, this neither passes through
    // Loading nor resets the position.
    loads.push_back({newSources, startIndex, true});
    sources = std::move(newSources);
    m_index = startIndex;
    emit currentIndexChanged(m_index);
    emit playbackEvent();
    co_return true;
}

// The source is appended silently: no signal, no load record, and the current index is unchanged.
QCoro::Task<> ScriptedEngine::addSource(AudioSource source) {
    sources.push_back(std::move(source));
    co_return;
}

// Signals fire only on an actual change, so a second play in a row emits nothing.
void ScriptedEngine::play() {
    if (!m_playing) {
        m_playing = true;
        emit playingChanged(true);
        emit playbackEvent();
    }
}

// Like play, a repeated pause emits nothing.
void ScriptedEngine::pause() {
    if (m_playing) {
        m_playing = false;
        emit playingChanged(false);
        emit playbackEvent();
    }
}

// Each seek is recorded, even one to the current position. Seeking out of Completed returns the
// state to Ready.
QCoro::Task<> ScriptedEngine::seek(Duration position) {
    seeks.push_back(position);
    m_position = position;
    if (m_state == ProcessingState::Completed) {
        setState(ProcessingState::Ready);
    }
    co_return;
}

// Counts the stop and empties the queue. m_position and m_duration keep their values, and the only
// signal is the Idle transition from setState.
QCoro::Task<> ScriptedEngine::stop() {
    ++stops;
    sources.clear();
    m_index.reset();
    m_playing = false;
    setState(ProcessingState::Idle);
    co_return;
}

QCoro::Task<> ScriptedEngine::setEqualizerEnabled(bool enabled) {
    m_eqEnabled = enabled;
    co_return;
}

// A positive eqParametersDelay holds the answer back, so a test can act while the request is still
// pending.
QCoro::Task<EqualizerParameters> ScriptedEngine::equalizerParameters() {
    if (eqParametersDelay.count() > 0) {
        co_await QCoro::sleepFor(eqParametersDelay);
    }
    EqualizerParameters answer = eqParameters; // a copy: the knob stays as the test set it
    co_return answer;
}

// Each call is appended in call order. eqParameters is not updated, so equalizerParameters keeps
// returning the values the test set.
QCoro::Task<> ScriptedEngine::setEqualizerBandGain(int band, double gainDb) {
    bandGains.emplace_back(band, gainDb);
    co_return;
}

// The engine moves on by itself here: the position restarts at zero, while state and playing stay
// as they were. The index is not checked against sources.
void ScriptedEngine::advanceTo(int index) {
    m_index = index;
    m_position = Duration::zero();
    emit currentIndexChanged(m_index);
    emit playbackEvent();
}

void ScriptedEngine::reportDuration(Duration duration) {
    m_duration = duration;
    emit durationChanged(duration);
    emit playbackEvent();
}

// Only the state changes; index and position stay where they were, and a later seek turns
// Completed back into Ready.
void ScriptedEngine::complete() {
    setState(ProcessingState::Completed);
}

void ScriptedEngine::raiseError(const QString& message) {
    emit errorOccurred(message);
}

// The guard keeps duplicate states silent. For example, stop() while already Idle emits neither
// processingStateChanged nor playbackEvent.
void ScriptedEngine::setState(ProcessingState state) {
    if (state == m_state) {
        return;
    }
    m_state = state;
    emit processingStateChanged(state);
    emit playbackEvent();
}

// Gives each current source's location in queue order, ready to compare with a list of expected
// paths.
QStringList ScriptedEngine::loadedLocations() const {
    QStringList out;
    for (const AudioSource& source : sources) {
        out << source.location;
    }
    return out;
}
