#pragma once

#include "state/Equalizer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <vector>

class PlaybackService;
class PreferencesStore;
class VideoSession;

// This device's listening choices: the equalizer, the output level and the playback
// switches. Each is kept in the preferences, handed to the players, and announced
// with changed() — a signal of its own, so that moving a slider repaints the screens
// that show it and nothing else.
class PreferencesService : public QObject {
    Q_OBJECT
public:
    PreferencesService(PreferencesStore& store, PlaybackService& playback, QObject* parent = nullptr);

    // The level also goes to the video session's player.
    void attachVideo(VideoSession* video);

    // --- equalizer ---
    bool eqEnabled() const { return m_eqEnabled; }
    const QString& eqPreset() const { return m_eqPreset; }
    const EqBands& eqBands() const { return m_eqBands; }
    QCoro::Task<> setEqEnabled(bool enabled);
    QCoro::Task<> setEqPreset(QString name);
    QCoro::Task<> setEqBands(std::vector<double> bands);
    // Reads the stored equalizer and, when it is on, hands it to the audio handler.
    void restoreEqualizer();

    // --- output level: one for songs and videos, 0..100 percent, and mute ---
    int volume() const { return m_volume; }
    bool muted() const { return m_muted; }
    void setVolume(int percent);
    void setMuted(bool muted);
    // The volume keys: a step up or down (in percent); a step up unmutes.
    void stepVolume(int delta);
    // Takes the level as this device's: remembered when it changed, and handed to the
    // audio handler and the video session (the desktop's media controls report here too).
    void adoptVolume(int percent, bool muted);

    // --- switches ---
    bool gapless() const { return m_gapless; }
    bool continueVideoWhileBrowsing() const { return m_continueVideoWhileBrowsing; }
    bool backgroundVideoPlayback() const { return m_backgroundVideoPlayback; }
    void setGapless(bool value);
    void setContinueVideoWhileBrowsing(bool value);
    void setBackgroundVideoPlayback(bool value);
    void restoreSwitches();

signals:
    void changed();
    // A choice was kept but the player could not take it; the text says why.
    void failed(const QString& message);

private:
    void readVolume();
    void writeEqualizer();
    // Stores the current choice, switches the equalizer on when it was off and applies
    // the bands. Throws what the handler throws.
    QCoro::Task<> storeAndApplyEqualizer();

    PreferencesStore& m_store;
    PlaybackService& m_playback;
    QPointer<VideoSession> m_video;
    bool m_eqEnabled = false;
    QString m_eqPreset = EqualizerPresets::flat;
    EqBands m_eqBands{};
    int m_volume = 100;
    bool m_muted = false;
    bool m_gapless = true;
    bool m_continueVideoWhileBrowsing = true;
    bool m_backgroundVideoPlayback = true;
};
