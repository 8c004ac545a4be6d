#pragma once

#include "playback/PlayerEngine.h"

#include <QElapsedTimer>
#include <QHash>

#include <cstdint>
#include <functional>
#include <memory>

class MpvClient;
struct mpv_event;

struct MpvEngineOptions {
    // mpv options applied before start-up, after our own defaults
    // (tests set "ao" = "pcm" with "ao-pcm-file", or "ao" = "null").
    QMap<QString, QString> mpvOptions;
    // Centre frequencies of the equalizer bands, in the order they are addressed.
    std::vector<double> equalizerBandsHz{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    double equalizerMinGainDb = -15.0;
    double equalizerMaxGainDb = 15.0;
    std::chrono::milliseconds positionReportInterval{200};
};

// The libmpv player: audio only, its playlist holds the loaded sources, and the
// equalizer is a chain of peaking filters in its audio filter list. The mpv handle
// lives here (in its MpvClient) and nowhere else.
class MpvEngine final : public PlayerEngine {
    Q_OBJECT
public:
    using Options = MpvEngineOptions;

    explicit MpvEngine(Options options = {}, QObject* parent = nullptr);
    ~MpvEngine() override;

    QCoro::Task<> setSources(std::vector<AudioSource> sources, int startIndex) override;
    QCoro::Task<bool> replaceAroundCurrent(std::vector<AudioSource> sources, int startIndex) override;
    QCoro::Task<> addSource(AudioSource source) override;
    void play() override;
    void pause() override;
    QCoro::Task<> seek(Duration position) override;
    QCoro::Task<> stop() override;
    void setGapless(bool enabled) override;
    void setVolume(int percent, bool muted) override;

    std::optional<int> currentIndex() const override;
    int sourceCount() const override { return static_cast<int>(m_loaded.size()); }
    Duration position() const override { return m_position; }
    Duration bufferedPosition() const override;
    std::optional<Duration> duration() const override { return m_duration; }
    ProcessingState processingState() const override;
    bool playing() const override { return !m_paused; }
    double speed() const override { return m_speed; }

    bool equalizerEnabled() const override { return m_eqEnabled; }
    QCoro::Task<> setEqualizerEnabled(bool enabled) override;
    QCoro::Task<EqualizerParameters> equalizerParameters() override;
    QCoro::Task<> setEqualizerBandGain(int band, double gainDb) override;

    // The audio filter list as it is set while the equalizer is on.
    QString equalizerFilterChain() const;
    // The filter list of an entry with its own loudness gain: the equalizer as it is
    // now, then the gain.
    QString filterChainWithGain(std::optional<double> gainDb) const;

private:
    void handleEvent(const mpv_event& event);
    void finishLoad(std::optional<QString> error);
    void endReplacing(std::uint64_t generation);
    void emitStateIfChanged();
    QStringList loadArgs(const AudioSource& source) const;
    void noteEntry(std::optional<std::int64_t> entryId, const AudioSource& source);
    void entryStarted(std::int64_t entryId);
    void equalizerChanged();
    // The filter list for the entry that plays now, set after the equalizer changed.
    QString currentFilterChain() const;

    Options m_options;
    std::unique_ptr<MpvClient> m_mpv;

    // The load that setSources waits for: the entry it opens and whether it started.
    struct LoadWait {
        std::optional<std::int64_t> entryId;
        bool started = false;
        std::function<void(std::optional<QString>)> done;
    };
    std::optional<LoadWait> m_loadWait;
    // Set when a load failed: mpv goes on to the next entry of that list by itself, and
    // how that entry fails is nobody's news (the caller retries, skips or reports the
    // first failure). Cleared when the next load is awaited.
    bool m_listAbandoned = false;
    bool m_replacingSources = false;
    std::uint64_t m_loadGeneration = 0;

    std::vector<AudioSource> m_loaded; // mirrors mpv's playlist
    std::int64_t m_playlistPos = -1;
    std::int64_t m_playlistCount = 0;
    bool m_paused = true;
    bool m_idle = true;
    bool m_fileLoading = false;
    bool m_eofReached = false;
    bool m_pausedForCache = false;
    double m_speed = 1.0;
    Duration m_position{0};
    std::optional<Duration> m_cacheTime;
    std::optional<Duration> m_duration;
    QElapsedTimer m_positionReport;

    std::optional<int> m_reportedIndex;
    ProcessingState m_reportedState = ProcessingState::Idle;

    bool m_eqEnabled = false;
    std::vector<double> m_eqGains;
    // mpv's filter list holds m_eqGains as they are (the last rewrite was accepted).
    bool m_eqChainCurrent = false;
    // Entries with a loudness gain carry their filter list as a per-file option, built
    // with the equalizer of that moment (m_eqVersion counts its changes). mpv puts the
    // list from before such an entry back when it ends, so an equalizer change while
    // one plays leaves that older list behind (m_filtersStale) until it is set again.
    struct EntryFilters {
        std::optional<double> gainDb;
        std::uint64_t eqVersion = 0;
    };
    QHash<std::int64_t, EntryFilters> m_entryFilters;
    std::optional<std::int64_t> m_currentEntryId;
    std::uint64_t m_eqVersion = 0;
    bool m_filtersStale = false;
};
