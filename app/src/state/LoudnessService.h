#pragma once

#include "models/Track.h"
#include "playback/LoudnessGain.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class PreferencesStore;
class VidovaDodozaRazaruv;

// Even loudness: the levelling settings (kept between runs and handed to the audio
// handler) and the measurement of tracks that carry no loudness tags. Measurements run
// one at a time on a thread of their own at the lowest priority, so playback and the
// interface never wait for them; each result goes to `onMeasured`, which stores it with
// the track and sends it to the account server for the other devices.
class LoudnessService : public QObject {
    Q_OBJECT
public:
    explicit LoudnessService(PreferencesStore& prefs, QObject* parent = nullptr);
    ~LoudnessService() override;

    const LoudnessSettings& settings() const { return m_settings; }
    void setMode(LoudnessMode mode);
    void setPreampDb(double db);
    void setUntaggedGainDb(double db);

    // The handler the settings go to, now and after every change.
    void attach(VidovaDodozaRazaruv* handler);

    // Results of measurements: the changed tracks (a measured track, or every track of
    // an album whose album gain is now known).
    std::function<void(std::vector<Track>)> onMeasured;

    // Looks through the library for audio tracks with a file on this device and no
    // loudness yet, and measures them in the background while levelling is on. Cheap
    // to call often: the look happens once after a quiet moment.
    void libraryChanged(std::shared_ptr<const std::vector<Track>> tracks);
    // How long the library must stay unchanged before it is looked through; tests shorten it.
    void setScanDelay(std::chrono::milliseconds delay) { m_scanTimer.setInterval(delay); }

    // Tracks measured (or tried) since start-up, and whether a measurement runs now.
    int measuredCount() const { return m_measured; }
    bool measuring() const { return m_running; }

signals:
    void changed();

private:
    void store();
    void scan();
    QCoro::Task<> measureQueued();
    std::vector<Track> albumsCompletedBy(const std::vector<Track>& library, const Track& measured) const;

    PreferencesStore& m_prefs;
    LoudnessSettings m_settings;
    QPointer<VidovaDodozaRazaruv> m_handler;
    QThreadPool m_pool;
    QTimer m_scanTimer;
    std::shared_ptr<const std::vector<Track>> m_library;
    std::vector<Track> m_queue;
    QSet<QString> m_tried;
    std::shared_ptr<std::atomic_bool> m_cancel = std::make_shared<std::atomic_bool>(false);
    bool m_running = false;
    int m_measured = 0;
};
