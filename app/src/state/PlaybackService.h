#pragma once

#include "models/Track.h"
#include "playback/MediaItem.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <vector>

class VidovaDodozaRazaruv;

// What the player screens see of playback and the controls they press: the current
// item, its state and the queue, with a signal for each. Screens listen here instead
// of to the whole application state, and never hold the audio handler itself. Without
// a handler (a device without audio) everything reads as stopped and the controls do
// nothing.
class PlaybackService : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    explicit PlaybackService(QObject* parent = nullptr);

    void attach(VidovaDodozaRazaruv* handler);
    // The state's own play flows load and edit the queue through it.
    VidovaDodozaRazaruv* handler() const;
    bool available() const { return !m_handler.isNull(); }

    const std::optional<MediaItem>& mediaItem() const;
    const PlaybackState& playbackState() const;
    bool playing() const { return playbackState().playing; }
    std::optional<Track> currentTrack() const;
    // The whole queue in its order, the current entry among them.
    const std::vector<Track>& queueTracks() const;
    bool queueEmpty() const { return queueTracks().empty(); }
    std::optional<Duration> duration() const;
    // Where the current item stands now (also while another player mirrors it).
    Duration position() const;
    bool shuffleEnabled() const;
    PlaybackRepeatMode repeatMode() const;
    // A video that the handler's queue shows (played by the video session).
    bool showsVideo() const;

    QCoro::Task<> play();
    QCoro::Task<> pause();
    // False when there is nothing to play or pause.
    bool togglePlayPause();
    QCoro::Task<> seek(Duration position);
    QCoro::Task<> skipToNext();
    QCoro::Task<> skipToPrevious();
    QCoro::Task<> skipToQueueItem(int index);
    void setShuffle(bool enabled);
    void cycleRepeat();
    // A video seek or pause, so the media session follows the video session.
    void followVideo(std::optional<bool> playing, std::optional<Duration> position);

signals:
    void stateChanged();
    void itemChanged();
    void queueChanged();

private:
    QPointer<VidovaDodozaRazaruv> m_handler;
};
