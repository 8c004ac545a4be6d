#pragma once

#include "models/Track.h"
#include "playback/LoudnessGain.h"
#include "playback/MediaItem.h"
#include "playback/PlayQueue.h"
#include "playback/PlayerEngine.h"
#include "playback/SourceMapping.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <vector>

// Delays and origins of the handler; tests shorten the delays.
struct HandlerOptions {
    std::chrono::milliseconds expansionDelay{400};
    std::chrono::milliseconds nonGaplessDelay{350};
    std::chrono::milliseconds equalizerParametersLimit{2000};
    QUrl driveOrigin{QStringLiteral("https://www.googleapis.com")};
    std::optional<std::uint32_t> randomSeed;
};

// The one audio handler: loads the window that its PlayQueue asks for into the
// player, follows the player through it, mirrors videos, and publishes queue,
// current item and state for the media session. What plays next, shuffle, repeat
// and the window itself are the PlayQueue's decisions.
//
// With shuffle on, the window is the current entry and the one the shuffle order
// puts next, so the player moves on to that one without a gap; with repeat-one it
// is the current entry alone, and the handler replays it when the player reports
// its end. Either way the next track is the one the shuffle order or the repeat
// asks for, also when the player moves on by itself.
class VidovaDodozaRazaruv : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    using Options = HandlerOptions;

    // Takes ownership of the player.
    explicit VidovaDodozaRazaruv(PlayerEngine* player, Options options = {}, QObject* parent = nullptr);
    ~VidovaDodozaRazaruv() override;

    // Installed by the application.
    std::function<QCoro::Task<Track>(Track)> resolvePlayable;
    // The same track with a download link that serves now, for every entry the window
    // loads (a neighbour preloaded, the next track reached by itself): links handed out
    // by a provider run out, and the one stored with a track may be hours old. Quiet:
    // a failure leaves the entry as it is, and its own load reports it.
    std::function<QCoro::Task<Track>(Track)> renewLink;
    std::function<void(const QString&)> onStatusMessage;
    std::function<void(const Track&)> onTrackStarted;
    std::function<void(const Track&)> onTrackScrobble;
    // A video entry of the queue became current (a skip, or the entry before it
    // ended): the application opens it and adopts it at `index`. The queue stays.
    std::function<void(const Track&, int index)> onPlayVideo;
    std::function<void()> onExternalPlay;
    std::function<void()> onExternalPause;
    std::function<void(Duration)> onExternalSeek;
    // The credentials of a stream address, asked each time a source is loaded:
    // tokens live for minutes, a queue for hours. `refused`: the server turned the
    // last ones away, fresh ones are wanted. Without it the headers handed over with
    // the tracks are used.
    using StreamHeaders = std::function<QCoro::Task<HeaderMap>(QUrl address, bool refused)>;
    StreamHeaders streamHeaders;

    // Off: the player stops at the end of every track (no overlap or gapless
    // hand-over) and the handler waits a moment before the next one.
    void setGapless(bool enabled);
    bool gapless() const { return m_gapless; }
    // The player's output level (0..100 percent) and mute; volumeChanged() tells of a
    // change, whoever asked for it (the window or the desktop's media controls).
    void setVolume(int percent, bool muted);
    int volume() const { return m_volume; }
    bool muted() const { return m_muted; }

    // Media session requests.
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> seek(Duration position);
    QCoro::Task<> stop();
    QCoro::Task<> skipToNext();
    QCoro::Task<> skipToPrevious();
    QCoro::Task<> skipToQueueItem(int index);

    // Application operations.
    // `startResolved`: the caller resolved the entry at `startIndex` just now, so it is
    // opened as it is (its credentials are still asked for).
    QCoro::Task<> playTracks(std::vector<Track> tracks, QHash<QString, HeaderMap> headers, int startIndex,
                             bool startResolved = false);
    // The video path: the catalog and the published window change, the player not.
    void setCatalogWindow(std::vector<Track> tracks, int index);
    QCoro::Task<> enqueue(std::vector<Track> tracks, QHash<QString, HeaderMap> headers);
    QCoro::Task<> playNext(Track track, std::optional<HeaderMap> headers);
    QCoro::Task<> removeQueueIndex(int index);
    QCoro::Task<> clearQueueKeepingCurrent();
    // Nothing left to play: the player stops and the catalog, queue and item are emptied.
    QCoro::Task<> stopAndClear();
    void setShuffle(bool enabled);
    void cycleRepeat();
    void adoptExternalPlayback(const MediaItem& item, int index);
    void updateExternalPlayback(std::optional<bool> playing, std::optional<Duration> position = std::nullopt,
                                std::optional<Duration> duration = std::nullopt);
    void clearExternalPlayback();
    QCoro::Task<> audioEngineStop();
    QCoro::Task<> applyEqualizerBands(std::vector<double> bands);
    QCoro::Task<> setEqualizerEnabled(bool enabled);
    void notifyScrobbleIfNeeded();
    // Loudness levelling of the entries loaded from now on (each entry gets its gain
    // when it is loaded, so what plays keeps the level it started with).
    void setLoudness(const LoudnessSettings& settings) { m_loudness = settings.clamped(); }
    const LoudnessSettings& loudness() const { return m_loudness; }

    std::optional<Track> currentTrack() const;
    std::optional<int> currentAbsoluteIndex() const;
    std::vector<Track> queueTracks() const { return m_queueState.catalog(); }
    std::optional<Duration> duration() const { return m_player->duration(); }
    const PlayQueue& playQueue() const { return m_queueState; }
    const std::vector<Track>& catalog() const { return m_queueState.catalog(); }
    bool shuffleEnabled() const { return m_queueState.shuffleEnabled(); }
    PlaybackRepeatMode repeatMode() const { return m_queueState.repeatMode(); }
    const std::vector<int>& shuffleOrder() const { return m_queueState.shuffleOrder(); }
    const QHash<QString, HeaderMap>& trackHeaders() const { return m_trackHeaders; }
    const std::vector<double>& eqBands() const { return m_eqBands; }
    int windowStart() const { return m_windowStart; }
    int windowEnd() const { return m_windowEnd; }
    const std::vector<int>& window() const { return m_window; }
    bool externalActive() const { return m_externalActive; }
    int loadGeneration() const { return m_loadGeneration; }

    // Published values.
    const PlaybackState& playbackState() const { return m_playbackState; }
    const std::vector<MediaItem>& queue() const { return m_queue; }
    const std::optional<MediaItem>& mediaItem() const { return m_mediaItem; }

    PlayerEngine* player() const { return m_player; }
    // Where Drive file ids are streamed from.
    const QUrl& driveOrigin() const { return m_options.driveOrigin; }

signals:
    void playbackStateChanged(const PlaybackState& state);
    void queueChanged();
    void mediaItemChanged();
    void volumeChanged();

private:
    // The catalog entries to load for a target, in player order.
    // The queue's window for the target without the neighbours that cannot be opened
    // (no playable path): the player stops before them, and reaching one reports why.
    std::vector<int> windowFor(int target) const;
    bool narrowWindow() const;
    bool isVideoAt(int index) const { return m_queueState.at(index).isVideo(); }
    // After a queue edit: positions held elsewhere follow their entries, and the
    // player's window is rebuilt around the current entry, which plays on.
    void followEdit(const PlayQueue::Remap& remap);
    QCoro::Task<> refitAfterEdit(bool currentRemoved, bool wasPlaying);
    // While a video is mirrored the session shows the window around it.
    void publishExternalWindow();
    // A skip's target could not be opened: the user sees which and why.
    void reportSkipFailure(const QString& prefix, int index, const Track& track, const QString& reason);
    void setWindow(std::vector<int> entries);
    // The catalog position of the player's source i.
    int absoluteAt(int windowIndex) const;

    AudioSource _toSource(const Track& track) const;
    // The sources with the credentials streamHeaders gives now.
    QCoro::Task<std::vector<AudioSource>> withFreshHeaders(std::vector<AudioSource> sources, bool refused);
    // Loads the sources into the player; a refused stream (credentials that expired
    // since they were made) is tried once more with fresh ones. `busy`: the load's
    // mark, so that a load overtaken meanwhile is not retried.
    QCoro::Task<> loadSources(std::vector<AudioSource> sources, int startIndex, int busy);
    QCoro::Task<Track> _maybeResolve(Track track);
    QCoro::Task<> _rebuildWindow(int target, bool force = false, bool fromStart = false);
    // Renews the links of these catalog entries side by side; the catalog keeps the
    // renewed tracks, so later loads use them too.
    QCoro::Task<> renewLinks(std::vector<int> entries);
    void _ensureWindowAround(int windowIndex);
    QCoro::Task<> _expandWindowAfterStart(int index, int generation);
    void _broadcast();
    void _broadcastExternal();
    void _onPlaybackError(const QString& message);
    QCoro::Task<> _reapplyEqualizer();
    void startWindowFit();
    int markWindowBusy();
    void clearWindowBusy(int owner);

    void onCurrentIndex(std::optional<int> index);
    void onDuration(std::optional<Duration> duration);
    void onProcessingState(ProcessingState state);
    QCoro::Task<> onCompleted();

    void publishQueue(std::vector<MediaItem> queue);
    void publishMediaItem(std::optional<MediaItem> item);
    void publishState(PlaybackState state);
    PlaybackState stateTemplate(bool playing) const;

    PlayerEngine* m_player;
    Options m_options;
    PlayQueue::Random m_random;
    PlayQueue m_queueState;
    bool m_gapless = true;
    int m_volume = 100;
    bool m_muted = false;

    QHash<QString, HeaderMap> m_trackHeaders;
    LoudnessSettings m_loudness;
    int m_loadGeneration = 0;
    std::vector<double> m_eqBands = std::vector<double>(10, 0.0);
    bool m_externalActive = false;
    int m_externalIndex = 0;
    Duration m_externalPosition{0};
    bool m_externalPlaying = false;
    int m_windowStart = 0;
    int m_windowEnd = 0;
    std::vector<int> m_window; // catalog positions of the player's sources
    std::optional<int> m_lastPlayerIndex;
    bool m_windowBusy = false;
    // A skip asked for playback; the load that ends last honours it.
    bool m_playWanted = false;
    int m_busyOwner = 0;

    // The catalog entry last announced through onTrackStarted; a window reload that
    // keeps the same entry current is not a new start.
    std::optional<int> m_announcedIndex;
    bool m_freshStart = false;

    // The last failure, shown in the session's state until something plays again.
    std::optional<QString> m_failure;

    PlaybackState m_playbackState;
    std::vector<MediaItem> m_queue;
    std::optional<MediaItem> m_mediaItem;
};
