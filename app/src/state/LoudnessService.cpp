/*
 * Keeps the levelling settings in the preferences and measures local audio files that carry no
 * loudness. The constructor reads the stored mode, preamp and untagged gain, falling back to
 * defaults and clamping them. libraryChanged and store restart a single-shot timer. When it fires,
 * scan queues each new measurable track once and starts the measureQueued coroutine, unless it is
 * already running. The coroutine runs one measurement at a time on a one-thread pool and rechecks
 * the live library after each result. It reports the measured track, plus any album tracks whose
 * album gain can now be worked out, through onMeasured.
 */
#include "state/LoudnessService.h"

#include "core/Errors.h"
#include "core/Guard.h"
#include "platform/PreferencesStore.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "sources/LoudnessMeter.h"

#include <QDebug>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace {

const QString kMode = QStringLiteral("loudnessMode");
const QString kPreamp = QStringLiteral("loudnessPreampDb");
const QString kUntagged = QStringLiteral("loudnessUntaggedDb");

std::optional<double> storedNumber(const PreferencesStore& prefs, const QString& key) {
    bool ok = false;
    const double value = prefs.text(key).value_or(QString()).toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A file of this device's that libavcodec can open: an offline copy, or a track imported
// or indexed here.
std::optional<QString> measurablePath(const Track& track) {
    // Video, and any track that already has loudness (tagged or measured), is never measured.
    if (track.isVideo() || track.loudness()) {
        return std::nullopt;
    }
    const std::optional<QString> path = track.effectivePath();
    // A path containing "://" is a URL, not a file on this device, so it is skipped along with
    // empty paths.
    if (!path || path->isEmpty() || path->contains(QLatin1String("://"))) {
        return std::nullopt;
    }
    return QFileInfo(*path).isFile() ? path : std::nullopt;
}

} // namespace

LoudnessService::LoudnessService(PreferencesStore& prefs, QObject* parent) : QObject(parent), m_prefs(prefs) {
    // Defaults when nothing usable is stored: mode Off, preamp 0 dB, untagged gain -6 dB, all
    // passed through clamped().
    m_settings.mode = loudnessModeNamed(prefs.text(kMode).value_or(QString())).value_or(LoudnessMode::Off);
    m_settings.preampDb = storedNumber(prefs, kPreamp).value_or(0.0);
    m_settings.untaggedGainDb = storedNumber(prefs, kUntagged).value_or(-6.0);
    m_settings = m_settings.clamped();
    // One thread means measurements never overlap; the single-shot timer is restarted by each
    // call, so the library is looked through only after five quiet seconds.
    m_pool.setMaxThreadCount(1);
    m_scanTimer.setSingleShot(true);
    m_scanTimer.setInterval(std::chrono::seconds(5));
    connect(&m_scanTimer, &QTimer::timeout, this, [this] { scan(); });
}

LoudnessService::~LoudnessService() {
    // A measurement under way stops at its next packet; the pool waits for it.
    m_cancel->store(true);
    m_pool.waitForDone();
}

void LoudnessService::attach(VidovaDodozaRazaruv* handler) {
    m_handler = handler;
    if (m_handler) {
        m_handler->setLoudness(m_settings);
    }
}

// Every setter ends here: all three values are written, handed to the handler, announced, and a
// scan is scheduled when levelling is on and a library is known.
void LoudnessService::store() {
    m_prefs.setText(kMode, loudnessModeName(m_settings.mode));
    m_prefs.setText(kPreamp, QString::number(m_settings.preampDb));
    m_prefs.setText(kUntagged, QString::number(m_settings.untaggedGainDb));
    if (m_handler) {
        m_handler->setLoudness(m_settings);
    }
    emit changed();
    if (m_settings.mode != LoudnessMode::Off && m_library) {
        m_scanTimer.start();
    }
}

void LoudnessService::setMode(LoudnessMode mode) {
    m_settings.mode = mode;
    store();
}

void LoudnessService::setPreampDb(double db) {
    m_settings.preampDb = db;
    m_settings = m_settings.clamped();
    store();
}

void LoudnessService::setUntaggedGainDb(double db) {
    m_settings.untaggedGainDb = db;
    m_settings = m_settings.clamped();
    store();
}

void LoudnessService::libraryChanged(std::shared_ptr<const std::vector<Track>> tracks) {
    m_library = std::move(tracks);
    if (m_settings.mode != LoudnessMode::Off) {
        m_scanTimer.start();
    }
}

void LoudnessService::scan() {
    if (!m_library || m_settings.mode == LoudnessMode::Off) {
        return;
    }
    for (const Track& track : *m_library) {
        // m_tried keeps each track from being queued twice in one run, even when its measurement
        // failed or gave no gain.
        if (!m_tried.contains(track.id()) && measurablePath(track)) {
            m_tried.insert(track.id());
            m_queue.push_back(track);
        }
    }
    // m_running is set inside measureQueued, so only one drain of the queue runs at a time.
    if (!m_running && !m_queue.empty()) {
        startDetached(measureQueued(), QStringLiteral("loudness measurement"));
    }
}

QCoro::Task<> LoudnessService::measureQueued() {
    // The service may be destroyed while a measurement is awaited; self turns null then, and no
    // member is touched after that.
    QPointer<LoudnessService> self(this);
    m_running = true;
    emit changed();
    // Switching levelling off stops the loop between measurements. The tracks still queued stay in
    // m_queue for the next scan.
    while (self && !m_queue.empty() && m_settings.mode != LoudnessMode::Off) {
        const Track track = m_queue.front();
        m_queue.erase(m_queue.begin());
        // Checked again because the file may have gone since the track was queued.
        const std::optional<QString> path = measurablePath(track);
        if (!path) {
            continue;
        }
        const std::shared_ptr<std::atomic_bool> cancel = m_cancel;
        QFuture<std::optional<LoudnessMeasurement>> work =
            QtConcurrent::run(&m_pool, [file = *path, cancel]() -> std::optional<LoudnessMeasurement> {
                // The lowest priority there is: the player's threads always come first.
                QThread::currentThread()->setPriority(QThread::IdlePriority);
                try {
                    return LoudnessMeter::measure(file, cancel.get());
                } catch (const LoudnessMeterError& e) {
                    qInfo().noquote() << e.what();
                    return std::nullopt;
                }
            });
        const std::optional<LoudnessMeasurement> result = co_await work;
        if (!self) {
            co_return;
        }
        ++m_measured;
        if (!result || !m_library) {
            continue;
        }
        const Loudness measured = result->toLoudness();
        if (!measured.hasGain()) {
            continue;
        }
        // The library as it is now: the track may have changed (or gone) meanwhile.
        const auto it = std::find_if(m_library->begin(), m_library->end(),
                                     [&](const Track& t) { return t.id() == track.id(); });
        // The track may have been removed, or have gained loudness (for example from tags), while
        // it was measured; then the result is dropped.
        if (it == m_library->end() || it->loudness()) {
            continue;
        }
        // The measured track goes first. albumsCompletedBy returns it again with the album gain
        // added, and that copy replaces it so it is not listed twice.
        std::vector<Track> changes{it->copyWith({.loudness = measured})};
        for (Track& t : albumsCompletedBy(*m_library, changes.front())) {
            if (t.id() == changes.front().id()) {
                changes.front() = std::move(t);
            } else {
                changes.push_back(std::move(t));
            }
        }
        if (onMeasured) {
            onMeasured(std::move(changes));
        }
    }
    if (self) {
        m_running = false;
        emit changed();
    }
}

// An album here is every non-video track with the same album and artist. Any member without a
// measured track gain or a duration ends the work with nothing, as does an album of fewer than two
// tracks.
std::vector<Track> LoudnessService::albumsCompletedBy(const std::vector<Track>& library,
                                                      const Track& measured) const {
    // An album gain is known once every track of the album was measured here (an album
    // with tags has its own); it is the loudness of the album's tracks together.
    if (!measured.album() || measured.album()->isEmpty()) {
        return {};
    }
    std::vector<Track> album;
    for (const Track& t : library) {
        if (t.isVideo() || t.album() != measured.album() || t.artist() != measured.artist()) {
            continue;
        }
        const Track& current = t.id() == measured.id() ? measured : t;
        const std::optional<Loudness>& l = current.loudness();
        if (!l || l->source != Loudness::Source::Measured || !l->trackGainDb || !current.durationMs()) {
            return {};
        }
        album.push_back(current);
    }
    if (album.size() < 2) {
        return {};
    }
    std::vector<LoudnessMeasurement> parts;
    double peak = 0;
    for (const Track& t : album) {
        // The track gain is turned back into loudness as -18 minus the gain; for example, a gain
        // of -4.0 dB gives -14 LUFS. The duration goes from milliseconds to seconds, so 180000
        // becomes 180.0.
        parts.push_back({-18.0 - *t.loudness()->trackGainDb, t.loudness()->trackPeak.value_or(0.0),
                         static_cast<double>(*t.durationMs()) / 1000.0});
        peak = std::max(peak, t.loudness()->trackPeak.value_or(0.0));
    }
    const std::optional<double> lufs = LoudnessMeter::albumLufs(parts);
    if (!lufs) {
        return {};
    }
    // The gain is -18 minus the album loudness, rounded to hundredths. For example, -13.456 LUFS
    // gives -4.544, which rounds to -4.54, and that value then goes through Loudness::checkedGain.
    const std::optional<double> gain = Loudness::checkedGain(std::round((-18.0 - *lufs) * 100.0) / 100.0);
    std::vector<Track> changed;
    for (const Track& t : album) {
        Loudness l = *t.loudness();
        l.albumGainDb = gain;
        // The album peak is the highest track peak; when every peak is missing or zero it stays
        // unset.
        l.albumPeak = peak > 0 ? std::optional<double>(peak) : std::nullopt;
        // Only tracks whose loudness actually changes are returned.
        if (l != *t.loudness()) {
            changed.push_back(t.copyWith({.loudness = l}));
        }
    }
    return changed;
}
