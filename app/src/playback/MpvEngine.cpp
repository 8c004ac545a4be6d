#include "playback/MpvEngine.h"

#include "playback/MpvClient.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using Reply = MpvClient::Reply;
using ReplyAwaiter = MpvClient::ReplyAwaiter;

// What an async request is for; see MpvClient::Kind.
enum class Request : std::uint64_t {
    Stop = 1,
    LoadFile,
    PlayIndex,
    Seek,
    SetFilters,
    SetPause,
    SetGapless,
    SetVolume,
    SetMute,
    GetDuration,
    GetPosition,
    PlaylistRemove,
    PlaylistMove,
};

// Observed properties: one table, one id each. time-pos changes many times a second
// and is reported throttled.
enum class Prop : std::uint64_t {
    PlaylistPos = 1,
    PlaylistCount,
    Pause,
    TimePos,
    Duration,
    CacheTime,
    IdleActive,
    EofReached,
    PausedForCache,
    Speed,
};

using ObservedProperty = MpvClient::Observed<Prop>;

constexpr std::array kProperties{
    ObservedProperty{Prop::PlaylistPos, "playlist-pos", MPV_FORMAT_INT64},
    ObservedProperty{Prop::PlaylistCount, "playlist-count", MPV_FORMAT_INT64},
    ObservedProperty{Prop::Pause, "pause", MPV_FORMAT_FLAG},
    ObservedProperty{Prop::TimePos, "time-pos", MPV_FORMAT_DOUBLE},
    ObservedProperty{Prop::Duration, "duration", MPV_FORMAT_DOUBLE},
    ObservedProperty{Prop::CacheTime, "demuxer-cache-time", MPV_FORMAT_DOUBLE},
    ObservedProperty{Prop::IdleActive, "idle-active", MPV_FORMAT_FLAG},
    ObservedProperty{Prop::EofReached, "eof-reached", MPV_FORMAT_FLAG},
    ObservedProperty{Prop::PausedForCache, "paused-for-cache", MPV_FORMAT_FLAG},
    ObservedProperty{Prop::Speed, "speed", MPV_FORMAT_DOUBLE},
};

std::chrono::microseconds fromSeconds(double seconds) {
    return MpvClient::fromSeconds(seconds);
}

QString errorString(int code) {
    return MpvClient::errorText(code);
}

// mpv's "%length%" quoting keeps commas and colons inside one option value.
QString quotedValue(const QString& value) {
    return QStringLiteral("%%1%").arg(value.toUtf8().size()) + value;
}

} // namespace

MpvEngine::MpvEngine(Options options, QObject* parent)
    : PlayerEngine(parent), m_options(std::move(options)), m_mpv(std::make_unique<MpvClient>("mpv")),
      m_eqGains(m_options.equalizerBandsHz.size(), 0.0) {
    // On top of MpvClient's hardened baseline, which the audio player shares with
    // the video player.
    const std::array<std::pair<const char*, const char*>, 8> defaults{{
        {"vid", "no"},
        {"video", "no"},
        {"audio-display", "no"},
        {"idle", "yes"},
        // The last source stays open at its end, so "completed" can be followed by a
        // seek to zero (repeat one) without reopening the file.
        {"keep-open", "yes"},
        {"gapless-audio", "yes"},
        {"prefetch-playlist", "yes"},
        {"pause", "yes"},
    }};
    // Our defaults are best effort; what the caller asks for must hold. A throw
    // here leaves the handle to m_mpv, which ends it.
    for (const auto& [name, value] : defaults) {
        m_mpv->trySetOption(name, QString::fromUtf8(value));
    }
    for (auto it = m_options.mpvOptions.cbegin(); it != m_options.mpvOptions.cend(); ++it) {
        m_mpv->setOption(it.key().toUtf8().constData(), it.value());
    }
    m_mpv->initialize();
    m_mpv->observe(kProperties);
    m_positionReport.start();
    m_mpv->listen([this](const mpv_event& event) { handleEvent(event); }, [this] { emitStateIfChanged(); });
}

MpvEngine::~MpvEngine() = default;

void MpvEngine::handleEvent(const mpv_event& event) {
    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        m_fileLoading = true;
        m_duration.reset();
        const auto* start = static_cast<const mpv_event_start_file*>(event.data);
        entryStarted(start->playlist_entry_id);
        if (m_loadWait && (!m_loadWait->entryId || *m_loadWait->entryId == start->playlist_entry_id)) {
            m_loadWait->started = true;
        }
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        m_fileLoading = false;
        m_listAbandoned = false; // an entry plays: what happens to it is news again
        if (m_loadWait && m_loadWait->started) {
            // The load is done once its duration is known; ask for it rather than
            // wait for the property notification, which may come in a later batch.
            const std::uint64_t generation = m_loadGeneration;
            const auto settle = [this, generation](const Reply& reply) {
                if (generation != m_loadGeneration) {
                    return;
                }
                if (reply.value && m_duration != fromSeconds(*reply.value)) {
                    m_duration = fromSeconds(*reply.value);
                    emit durationChanged(m_duration);
                }
                finishLoad(std::nullopt);
            };
            m_mpv->getNumber(Request::GetDuration, "duration").then(settle);
        }
        break;
    case MPV_EVENT_END_FILE: {
        m_fileLoading = false;
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        if (end->reason != MPV_END_FILE_REASON_ERROR) {
            break;
        }
        const QString message = errorString(end->error);
        if (m_loadWait && (!m_loadWait->entryId || *m_loadWait->entryId == end->playlist_entry_id)) {
            m_listAbandoned = true;
            finishLoad(message);
        } else if (m_listAbandoned) {
            qDebug().noquote() << "error of an entry left behind:" << message;
        } else {
            emit errorOccurred(message);
        }
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        const bool has = property->format != MPV_FORMAT_NONE && property->data;
        const auto asInt = [&] {
            return has ? *static_cast<std::int64_t*>(property->data) : std::int64_t{-1};
        };
        const auto asFlag = [&] { return has && *static_cast<int*>(property->data) != 0; };
        const auto asDouble = [&]() -> std::optional<double> {
            if (!has) {
                return std::nullopt;
            }
            return *static_cast<double*>(property->data);
        };
        switch (static_cast<Prop>(event.reply_userdata)) {
        case Prop::PlaylistPos:
            m_playlistPos = asInt();
            break;
        case Prop::PlaylistCount:
            m_playlistCount = std::max<std::int64_t>(0, asInt());
            break;
        case Prop::Pause: {
            const bool paused = asFlag();
            if (paused != m_paused) {
                m_paused = paused;
                emit playingChanged(!m_paused);
                emit playbackEvent();
            }
            break;
        }
        case Prop::TimePos:
            m_position = fromSeconds(asDouble().value_or(0.0));
            if (m_positionReport.elapsed() >= m_options.positionReportInterval.count()) {
                m_positionReport.restart();
                emit positionChanged(m_position);
            }
            break;
        case Prop::Duration: {
            std::optional<Duration> duration;
            if (auto seconds = asDouble()) {
                duration = fromSeconds(*seconds);
            }
            if (duration != m_duration) {
                m_duration = duration;
                emit durationChanged(m_duration);
                emit playbackEvent();
            }
            break;
        }
        case Prop::CacheTime:
            m_cacheTime = asDouble() ? std::optional(fromSeconds(*asDouble())) : std::nullopt;
            break;
        case Prop::IdleActive:
            m_idle = asFlag();
            break;
        case Prop::EofReached:
            m_eofReached = asFlag();
            break;
        case Prop::PausedForCache:
            m_pausedForCache = asFlag();
            break;
        case Prop::Speed:
            m_speed = asDouble().value_or(1.0);
            break;
        }
        break;
    }
    default:
        break;
    }
}

void MpvEngine::emitStateIfChanged() {
    // While the list is being replaced the old list's positions mean nothing.
    if (!m_replacingSources) {
        const std::optional<int> index = currentIndex();
        if (index != m_reportedIndex) {
            m_reportedIndex = index;
            emit currentIndexChanged(index);
            emit playbackEvent();
        }
    }
    const ProcessingState state = processingState();
    if (state != m_reportedState) {
        m_reportedState = state;
        emit processingStateChanged(state);
        emit playbackEvent();
    }
}

std::optional<int> MpvEngine::currentIndex() const {
    if (m_playlistPos < 0) {
        return std::nullopt;
    }
    return static_cast<int>(m_playlistPos);
}

PlayerEngine::Duration MpvEngine::bufferedPosition() const {
    return m_cacheTime ? std::max(*m_cacheTime, m_position) : m_position;
}

ProcessingState MpvEngine::processingState() const {
    if (m_idle && !m_fileLoading) {
        return ProcessingState::Idle;
    }
    if (m_fileLoading) {
        return ProcessingState::Loading;
    }
    if (m_pausedForCache) {
        return ProcessingState::Buffering;
    }
    if (m_eofReached) {
        return ProcessingState::Completed;
    }
    return ProcessingState::Ready;
}

void MpvEngine::finishLoad(std::optional<QString> error) {
    if (auto wait = std::exchange(m_loadWait, std::nullopt)) {
        wait->done(std::move(error));
    }
}

namespace {

struct LoadAwaiter {
    std::optional<std::function<void(std::function<void(std::optional<QString>)>)>> arm;
    std::optional<QString> error;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        (*arm)([this, waiter](std::optional<QString> result) {
            error = std::move(result);
            waiter.resume();
        });
    }
    std::optional<QString> await_resume() { return std::move(error); }
};

// Built outside the coroutines: GCC 12 cannot keep a braced list alive across co_await.
QStringList playIndexArgs(int index) {
    QStringList args;
    args << QStringLiteral("playlist-play-index") << QString::number(index);
    return args;
}

} // namespace

QStringList MpvEngine::loadArgs(const AudioSource& source) const {
    QStringList args{QStringLiteral("loadfile"), source.location, QStringLiteral("append")};
    QStringList options;
    if (source.kind == AudioSource::Kind::Url && !source.headers.isEmpty()) {
        QStringList fields;
        for (auto it = source.headers.cbegin(); it != source.headers.cend(); ++it) {
            fields << it.key() + QStringLiteral(": ") + it.value();
        }
        options << QStringLiteral("http-header-fields=") + quotedValue(fields.join(QLatin1Char(',')));
    }
    // The gain is a filter of this entry's own chain: mpv builds the chain when the
    // entry's audio starts, so the gain begins on its first sample and the entry before
    // it plays to its end at its own level, without a gap.
    if (source.gainDb) {
        options << QStringLiteral("af=") + quotedValue(filterChainWithGain(source.gainDb));
    }
    if (!options.isEmpty()) {
        args << options.join(QLatin1Char(','));
    }
    return args;
}

void MpvEngine::noteEntry(std::optional<std::int64_t> entryId, const AudioSource& source) {
    if (entryId && source.gainDb) {
        m_entryFilters.insert(*entryId, EntryFilters{source.gainDb, m_eqVersion});
    }
}

QString MpvEngine::filterChainWithGain(std::optional<double> gainDb) const {
    QStringList filters;
    if (m_eqEnabled) {
        filters << equalizerFilterChain();
    }
    if (gainDb) {
        filters << QStringLiteral("@rzgain:lavfi-volume=volume=%1")
                       .arg(std::pow(10.0, *gainDb / 20.0), 0, 'g', 9);
    }
    return filters.join(QLatin1Char(','));
}

QString MpvEngine::currentFilterChain() const {
    const auto entry = m_currentEntryId ? m_entryFilters.constFind(*m_currentEntryId) : m_entryFilters.cend();
    if (entry == m_entryFilters.cend()) {
        return m_eqEnabled ? equalizerFilterChain() : QString();
    }
    return filterChainWithGain(entry->gainDb);
}

void MpvEngine::entryStarted(std::int64_t entryId) {
    m_currentEntryId = entryId;
    const auto entry = m_entryFilters.constFind(entryId);
    const bool ownChain = entry != m_entryFilters.cend();
    const bool outdated = ownChain && entry->eqVersion != m_eqVersion;
    if (!m_filtersStale && !outdated) {
        return;
    }
    // The equalizer changed since this entry's list was made, or an older list came
    // back: set the list this entry should have. It reaches the entry a moment after
    // its start, which only happens right after an equalizer change.
    m_mpv->setProperty(Request::SetFilters, "af", currentFilterChain());
    // Set while an entry with its own list plays, the list is put back once more at its end.
    m_filtersStale = m_filtersStale && ownChain;
}

QCoro::Task<> MpvEngine::setSources(std::vector<AudioSource> sources, int startIndex) {
    finishLoad(QStringLiteral("Loading interrupted"));
    const std::uint64_t generation = ++m_loadGeneration;
    const auto overtaken = [&] { return generation != m_loadGeneration; };
    m_replacingSources = true;
    const auto done = [&] { endReplacing(generation); };

    ReplyAwaiter stopped = m_mpv->command(Request::Stop, QStringList(QStringLiteral("stop")));
    if (const Reply reply = co_await stopped; reply.error < 0) {
        done();
        throw std::runtime_error("stop failed: " + errorString(reply.error).toStdString());
    }
    std::vector<std::optional<std::int64_t>> entryIds;
    for (const AudioSource& source : sources) {
        ReplyAwaiter appended = m_mpv->command(Request::LoadFile, loadArgs(source));
        const Reply reply = co_await appended;
        if (overtaken()) {
            throw std::runtime_error("Loading interrupted");
        }
        if (reply.error < 0) {
            done();
            throw std::runtime_error(errorString(reply.error).toStdString());
        }
        entryIds.push_back(reply.playlistEntryId);
        noteEntry(reply.playlistEntryId, source);
    }
    m_loaded = sources;
    if (sources.empty()) {
        done();
        co_return;
    }
    const int start = std::clamp(startIndex, 0, static_cast<int>(sources.size()) - 1);
    LoadAwaiter loaded;
    loaded.arm = [this, id = entryIds[static_cast<std::size_t>(start)]](
                     std::function<void(std::optional<QString>)> callback) {
        m_listAbandoned = false;
        m_loadWait = LoadWait{id, false, std::move(callback)};
    };
    ReplyAwaiter playing = m_mpv->command(Request::PlayIndex, playIndexArgs(start));
    const Reply reply = co_await playing;
    if (reply.error < 0) {
        done();
        throw std::runtime_error(errorString(reply.error).toStdString());
    }
    if (overtaken()) {
        throw std::runtime_error("Loading interrupted");
    }
    const std::optional<QString> error = co_await loaded;
    if (!error && !overtaken()) {
        ReplyAwaiter asked = m_mpv->getNumber(Request::GetPosition, "playlist-pos");
        const Reply where = co_await asked;
        if (overtaken()) {
            throw std::runtime_error("Loading interrupted");
        }
        if (where.value) {
            m_playlistPos = static_cast<std::int64_t>(*where.value);
        }
    }
    done();
    if (error) {
        throw std::runtime_error(error->toStdString());
    }
}

QCoro::Task<> MpvEngine::addSource(AudioSource source) {
    ReplyAwaiter appended = m_mpv->command(Request::LoadFile, loadArgs(source));
    const Reply reply = co_await appended;
    if (reply.error < 0) {
        throw std::runtime_error(errorString(reply.error).toStdString());
    }
    noteEntry(reply.playlistEntryId, source);
    m_loaded.push_back(std::move(source));
}

void MpvEngine::endReplacing(std::uint64_t generation) {
    if (generation != m_loadGeneration) {
        return;
    }
    m_replacingSources = false;
    // The list changed under the same position: report it even when the number
    // stayed the same.
    m_reportedIndex = currentIndex();
    emit currentIndexChanged(m_reportedIndex);
    emit playbackEvent();
    emitStateIfChanged();
}

QCoro::Task<bool> MpvEngine::replaceAroundCurrent(std::vector<AudioSource> sources, int startIndex) {
    const auto current = static_cast<std::size_t>(m_playlistPos);
    // The playing entry may still be opening (the window moves as soon as the player
    // reaches an entry); only a replacement already under way rules this out.
    if (m_replacingSources || m_loadWait || m_playlistPos < 0 || current >= m_loaded.size() ||
        startIndex < 0 || startIndex >= static_cast<int>(sources.size()) ||
        !m_loaded[current].sameStream(sources[static_cast<std::size_t>(startIndex)])) {
        co_return false;
    }
    const std::uint64_t generation = ++m_loadGeneration;
    m_replacingSources = true;
    const auto step = [&](Request kind, QStringList args) -> ReplyAwaiter {
        return m_mpv->command(kind, args);
    };
    const auto check = [&](const Reply& reply) {
        if (generation != m_loadGeneration) {
            throw std::runtime_error("Loading interrupted");
        }
        if (reply.error < 0) {
            endReplacing(generation);
            throw std::runtime_error(errorString(reply.error).toStdString());
        }
    };
    // The fewest edits that turn the old list into the new one, and never one that
    // leaves the playing entry last while new entries are still to come (it could
    // end in that moment and the player would stop): entries after it first, new
    // ones appended before old ones are removed; then the entries before it.
    const auto first = sources.begin();
    const auto start = static_cast<std::size_t>(startIndex);
    const std::vector<AudioSource> oldBefore(m_loaded.begin(),
                                             m_loaded.begin() + static_cast<std::ptrdiff_t>(current));
    const std::vector<AudioSource> oldAfter(m_loaded.begin() + static_cast<std::ptrdiff_t>(current) + 1,
                                            m_loaded.end());
    const std::vector<AudioSource> newBefore(first, first + static_cast<std::ptrdiff_t>(start));
    const std::vector<AudioSource> newAfter(first + static_cast<std::ptrdiff_t>(start) + 1, sources.end());
    const auto isPrefix = [](const std::vector<AudioSource>& part, const std::vector<AudioSource>& whole) {
        return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
    };
    const auto isSuffix = [](const std::vector<AudioSource>& part, const std::vector<AudioSource>& whole) {
        return part.size() <= whole.size() && std::equal(part.rbegin(), part.rend(), whole.rbegin());
    };
    const auto remove = [&](std::size_t index) {
        return step(Request::PlaylistRemove,
                    QStringList{QStringLiteral("playlist-remove"), QString::number(index)});
    };
    const auto append = [&](const AudioSource& source) { return step(Request::LoadFile, loadArgs(source)); };

    std::size_t count = m_loaded.size();
    if (isPrefix(oldAfter, newAfter)) {
        for (std::size_t k = oldAfter.size(); k < newAfter.size(); ++k) {
            ReplyAwaiter appended = append(newAfter[k]);
            const Reply added = co_await appended;
            check(added);
            noteEntry(added.playlistEntryId, newAfter[k]);
            ++count;
        }
    } else if (isPrefix(newAfter, oldAfter)) {
        for (std::size_t k = oldAfter.size(); k > newAfter.size(); --k) {
            ReplyAwaiter removed = remove(current + k);
            check(co_await removed);
            --count;
        }
    } else {
        for (const AudioSource& source : newAfter) {
            ReplyAwaiter appended = append(source);
            const Reply added = co_await appended;
            check(added);
            noteEntry(added.playlistEntryId, source);
            ++count;
        }
        for (std::size_t k = oldAfter.size(); k > 0; --k) {
            ReplyAwaiter removed = remove(current + k);
            check(co_await removed);
            --count;
        }
    }
    if (isSuffix(newBefore, oldBefore)) {
        for (std::size_t k = newBefore.size(); k < oldBefore.size(); ++k) {
            ReplyAwaiter removed = remove(0);
            check(co_await removed);
            --count;
        }
    } else {
        for (std::size_t k = 0; k < oldBefore.size(); ++k) {
            ReplyAwaiter removed = remove(0);
            check(co_await removed);
            --count;
        }
        for (std::size_t k = 0; k < newBefore.size(); ++k) {
            ReplyAwaiter appended = append(newBefore[k]);
            const Reply added = co_await appended;
            check(added);
            noteEntry(added.playlistEntryId, newBefore[k]);
            ReplyAwaiter moved =
                step(Request::PlaylistMove, QStringList{QStringLiteral("playlist-move"),
                                                        QString::number(count), QString::number(k)});
            check(co_await moved);
            ++count;
        }
    }
    m_loaded = std::move(sources);
    // Where the player stands in the new list: asked after the edits, so the answer
    // reflects them (it may have moved on meanwhile), unlike notifications that
    // were sent while the list was half rearranged.
    ReplyAwaiter asked = m_mpv->getNumber(Request::GetPosition, "playlist-pos");
    const Reply where = co_await asked;
    if (generation != m_loadGeneration) {
        throw std::runtime_error("Loading interrupted");
    }
    if (where.value) {
        m_playlistPos = static_cast<std::int64_t>(*where.value);
    }
    endReplacing(generation);
    co_return true;
}

void MpvEngine::play() {
    [[maybe_unused]] auto ignored = m_mpv->setProperty(Request::SetPause, "pause", QStringLiteral("no"));
    // Report the intent at once, as a player's "playing" flag does.
    if (m_paused) {
        m_paused = false;
        emit playingChanged(true);
        emit playbackEvent();
    }
}

void MpvEngine::setGapless(bool enabled) {
    [[maybe_unused]] auto ignored = m_mpv->setProperty(
        Request::SetGapless, "gapless-audio", enabled ? QStringLiteral("yes") : QStringLiteral("no"));
}

void MpvEngine::setVolume(int percent, bool muted) {
    [[maybe_unused]] auto level =
        m_mpv->setProperty(Request::SetVolume, "volume", QString::number(std::clamp(percent, 0, 100)));
    [[maybe_unused]] auto mute =
        m_mpv->setProperty(Request::SetMute, "mute", muted ? QStringLiteral("yes") : QStringLiteral("no"));
}

void MpvEngine::pause() {
    [[maybe_unused]] auto ignored = m_mpv->setProperty(Request::SetPause, "pause", QStringLiteral("yes"));
    if (!m_paused) {
        m_paused = true;
        emit playingChanged(false);
        emit playbackEvent();
    }
}

QCoro::Task<> MpvEngine::seek(Duration position) {
    const double seconds = static_cast<double>(position.count()) / 1'000'000.0;
    QStringList args;
    args << QStringLiteral("seek") << QString::number(seconds, 'f', 6) << QStringLiteral("absolute+exact");
    ReplyAwaiter sought = m_mpv->command(Request::Seek, std::move(args));
    const Reply reply = co_await sought;
    if (reply.error < 0) {
        throw std::runtime_error("seek failed: " + errorString(reply.error).toStdString());
    }
    m_position = position;
    // A seek leaves the end. Observing eof-reached afresh makes mpv report its value
    // now: an end reached again before the next report would otherwise look like
    // no change at all, and the completion would go unnoticed.
    if (m_eofReached) {
        m_eofReached = false;
        m_mpv->observeAfresh(Prop::EofReached, "eof-reached", MPV_FORMAT_FLAG);
        emitStateIfChanged();
    }
}

QCoro::Task<> MpvEngine::stop() {
    finishLoad(QStringLiteral("Loading interrupted"));
    ++m_loadGeneration;
    m_replacingSources = false;
    m_loaded.clear();
    ReplyAwaiter stopped = m_mpv->command(Request::Stop, QStringList(QStringLiteral("stop")));
    const Reply reply = co_await stopped;
    if (reply.error < 0) {
        throw std::runtime_error("stop failed: " + errorString(reply.error).toStdString());
    }
}

QString MpvEngine::equalizerFilterChain() const {
    QStringList filters;
    for (std::size_t i = 0; i < m_options.equalizerBandsHz.size(); ++i) {
        // One-octave peaking filters: neighbours at octave spacing barely overlap,
        // so a band's gain is what a tone at its centre receives.
        filters << QStringLiteral("@rzeq%1:lavfi-equalizer=f=%2:t=o:w=1:g=%3")
                       .arg(i)
                       .arg(m_options.equalizerBandsHz[i], 0, 'g', 10)
                       .arg(m_eqGains[i], 0, 'g', 10);
    }
    return filters.join(QLatin1Char(','));
}

QCoro::Task<> MpvEngine::setEqualizerEnabled(bool enabled) {
    const bool was = m_eqEnabled;
    m_eqEnabled = enabled;
    const QString chain = currentFilterChain();
    m_eqEnabled = was;
    equalizerChanged();
    ReplyAwaiter set = m_mpv->setProperty(Request::SetFilters, "af", chain);
    const Reply reply = co_await set;
    if (reply.error < 0) {
        m_eqChainCurrent = false;
        throw std::runtime_error("audio filters rejected: " + errorString(reply.error).toStdString());
    }
    m_eqEnabled = enabled;
    m_eqChainCurrent = enabled;
}

void MpvEngine::equalizerChanged() {
    ++m_eqVersion;
    if (m_currentEntryId && m_entryFilters.contains(*m_currentEntryId)) {
        m_filtersStale = true;
    }
}

QCoro::Task<EqualizerParameters> MpvEngine::equalizerParameters() {
    co_return EqualizerParameters{m_options.equalizerMinGainDb, m_options.equalizerMaxGainDb,
                                  m_options.equalizerBandsHz};
}

QCoro::Task<> MpvEngine::setEqualizerBandGain(int band, double gainDb) {
    if (band < 0 || band >= static_cast<int>(m_eqGains.size())) {
        throw std::out_of_range("no equalizer band " + std::to_string(band));
    }
    if (gainDb < m_options.equalizerMinGainDb || gainDb > m_options.equalizerMaxGainDb) {
        throw std::out_of_range("gain outside the equalizer's range");
    }
    const bool unchanged = m_eqGains[static_cast<std::size_t>(band)] == gainDb;
    m_eqGains[static_cast<std::size_t>(band)] = gainDb;
    if (!m_eqEnabled) {
        co_return;
    }
    // The handler sets every band after a single slider moved. Each rewrite of the list
    // costs mpv a filter reconfiguration while it plays, so the bands that kept their
    // gain are not rewritten and the one that moved is heard without waiting for them.
    if (unchanged && m_eqChainCurrent) {
        co_return;
    }
    // The filter list is rewritten as a whole: mpv keeps the filters whose
    // arguments did not change and replaces only this band's, and the list stays
    // the truth when the chain is rebuilt for the next file.
    equalizerChanged();
    ReplyAwaiter set = m_mpv->setProperty(Request::SetFilters, "af", currentFilterChain());
    const Reply rewritten = co_await set;
    if (rewritten.error < 0) {
        m_eqChainCurrent = false;
        throw std::runtime_error("audio filters rejected: " + errorString(rewritten.error).toStdString());
    }
    m_eqChainCurrent = true;
}
