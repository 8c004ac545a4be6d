#pragma once

#include "playback/MediaItem.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

class VidovaDodozaRazaruv;

// The system's media session (media keys, the desktop's player controls) as one
// platform shows it. It shows what the audio handler publishes and hands the
// session's requests back to the handler; each platform implements the showing.
class MediaSession : public QObject {
    Q_OBJECT
public:
    explicit MediaSession(VidovaDodozaRazaruv* handler, QObject* parent = nullptr);
    ~MediaSession() override;

    // Makes the session visible to the system. Throws when the platform refuses.
    virtual void start() = 0;

protected:
    virtual void mediaItemChanged() = 0;
    virtual void playbackStateChanged() = 0;
    virtual void volumeChanged() {}

    const std::optional<MediaItem>& mediaItem() const;
    const PlaybackState& playbackState() const;
    PlaybackRepeatMode repeatMode() const;
    bool shuffleEnabled() const;
    // The position now, carried forward from the last published state while playing.
    std::chrono::microseconds position() const;
    // The output level as a fraction of full (0 while muted).
    double volumeLevel() const;

    // Requests from the session, forwarded without waiting for their outcome.
    void requestPlay();
    void requestPause();
    void requestPlayPause();
    void requestStop();
    void requestNext();
    void requestPrevious();
    void requestSeek(std::chrono::microseconds position);
    void requestShuffle(bool enabled);
    void requestRepeat(PlaybackRepeatMode mode);
    // A level above nothing is meant to be heard: it unmutes.
    void requestVolume(double level);

private:
    QPointer<VidovaDodozaRazaruv> m_handler;
};
