/*
 * Reads tags of cloud tracks in the background and writes them back into the library. run() fills
 * one queue per source type from the library, then starts kSlotsPerProvider workers per source,
 * which all pop from that source's queue, read through CloudTagReader, write covers on a thread
 * pool and gather results in m_pending. flush() merges those results into the library's current
 * tracks and saves them; it is triggered by a full group, by the single-shot timer, or at the end
 * of a pass. m_generation is shared by all of them: each run, worker and flush captures it, and
 * forgetAccount() and the destructor raise it so results still arriving are dropped. Files that
 * could not be read are kept in the preferences with their size.
 */
#include "CloudEnrichment.h"

#include "core/Errors.h"
#include "core/Timestamp.h"
#include "platform/PreferencesStore.h"
#include "sources/CloudProviders.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

// The entry holds a compact JSON object from keyOf(track) to file size, with -1 where the size is
// unknown.
const QString kUnreadableKey = QStringLiteral("cloudTagsUnreadable");
// Results are handed to the library in groups: at most this many, or after this long.
constexpr size_t kGroup = 25;
constexpr int kGroupDelayMs = 250;

// Source type and remote id joined by ':'. The same remote id under two providers gives two keys.
QString keyOf(const Track& track) {
    return track.sourceType() + QLatin1Char(':') + track.remoteId();
}

// The file name of a track's cover: a digest of its id, so an id never becomes a path.
QString coverKey(const QString& trackId) {
    // Hex SHA-1 of the UTF-8 id: always 40 characters, and the same id always gives the same name.
    return QString::fromLatin1(QCryptographicHash::hash(trackId.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Each tag replaces its field only when present. Loudness fills only an empty field, a cover only
// when one was written, and updatedAt is always set to now.
Track withTags(const Track& track, const EmbeddedTags& tags, const std::optional<QString>& cover) {
    TrackFields f = track.fields();
    if (tags.title) {
        f.title = *tags.title;
    }
    f.artist = tags.artist ? tags.artist : f.artist;
    f.album = tags.album ? tags.album : f.album;
    f.genre = tags.genre ? tags.genre : f.genre;
    f.durationMs = tags.durationMs ? tags.durationMs : f.durationMs;
    // A measurement made on this device knows better than a tag.
    if (tags.loudness && !f.loudness) {
        f.loudness = tags.loudness;
    }
    if (cover) {
        f.artworkUrl = cover;
    }
    f.updatedAt = nowUtc();
    return Track(std::move(f));
}

} // namespace

// limits.cancelled shares m_cancelled with the reader, so the destructor's flag reaches reads in
// flight.
CloudEnrichment::CloudEnrichment(CloudProviders& clouds, PreferencesStore& prefs, QString artDirectory,
                                 Library library, QObject* parent)
    : QObject(parent), m_clouds(clouds), m_prefs(prefs), m_artDirectory(std::move(artDirectory)),
      m_library(std::move(library)), m_network(std::make_unique<QNetworkAccessManager>()),
      m_flushTimer(new QTimer(this)) {
    RangeLimits limits;
    limits.cancelled = m_cancelled;
    m_reader = std::make_unique<CloudTagReader>(*m_network, limits);
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(kGroupDelayMs);
    // The generation is read when the timer fires, so a timer left from an abandoned run flushes
    // under the current one.
    connect(m_flushTimer, &QTimer::timeout, this, [this] { flush(m_generation); });
}

CloudEnrichment::~CloudEnrichment() {
    // Reads still under way end at their next step, before they touch what goes now; the
    // network goes first, while everything its aborted replies may wake is still here.
    *m_cancelled = true;
    ++m_generation;
    m_stop = true;
    m_network.reset();
}

QString CloudEnrichment::coverDirectory() const {
    return QDir(m_artDirectory).filePath(QStringLiteral("cloud"));
}

// A duration marks a track as read. Videos and tracks with no remote id are never read. run() also
// requires that the provider can authorize.
bool CloudEnrichment::needsReading(const Track& track) const {
    const CloudSource* source = m_clouds.find(track.sourceType());
    return source && !track.isVideo() && !track.remoteId().isEmpty() && !track.durationMs() &&
           !knownUnreadable(track);
}

// The object is parsed afresh on each call; an absent or malformed entry gives an empty object,
// and so false. Example: noted at 5000000 bytes, the file is now 5100000, so it is read again.
bool CloudEnrichment::knownUnreadable(const Track& track) const {
    const QJsonObject noted =
        QJsonDocument::fromJson(m_prefs.text(kUnreadableKey).value_or(QString()).toUtf8()).object();
    const auto it = noted.constFind(keyOf(track));
    // A file whose size changed in the cloud is tried again.
    return it != noted.constEnd() &&
           it->toDouble(-1) == static_cast<double>(track.fileSizeBytes().value_or(-1));
}

// The whole object is rewritten each time. Entries are only added or overwritten here, never
// removed.
void CloudEnrichment::noteUnreadable(const Track& track) {
    QJsonObject noted =
        QJsonDocument::fromJson(m_prefs.text(kUnreadableKey).value_or(QString()).toUtf8()).object();
    noted.insert(keyOf(track), static_cast<double>(track.fileSizeBytes().value_or(-1)));
    m_prefs.setText(kUnreadableKey, QString::fromUtf8(QJsonDocument(noted).toJson(QJsonDocument::Compact)));
}

// m_progress is set for exactly as long as a pass runs, so it serves as the "running" test.
void CloudEnrichment::start() {
    if (m_progress) {
        m_again = true; // the tracks the running pass did not know of follow it
        return;
    }
    run();
}

// Workers test m_stop before taking another track. Clearing m_again keeps run() from starting a
// further pass.
void CloudEnrichment::cancel() {
    if (!m_progress) {
        return;
    }
    m_stop = true;
    m_again = false;
    m_progress->stopping = true;
    emit changed();
}

// run() returns without clearing progress once the generation changes, so it is cleared here.
// Queued and gathered results go, and the timer is stopped.
void CloudEnrichment::forgetAccount() {
    ++m_generation;
    m_stop = true;
    m_again = false;
    m_queues.clear();
    m_pending.clear();
    m_flushTimer->stop();
    QDir(coverDirectory()).removeRecursively();
    if (m_progress) {
        m_progress.reset();
        emit changed();
    }
}

// Each pass rebuilds the queues from the library. The previous pass's results are flushed before
// the next, so tracks read then now have a duration, and unreadable ones are noted, and neither is
// queued again.
QCoro::Task<> CloudEnrichment::run() {
    QPointer<CloudEnrichment> self(this);
    do {
        m_again = false;
        m_stop = false;
        const quint64 generation = m_generation;
        m_queues.clear();
        int total = 0;
        for (const Track& track : m_library.tracks()) {
            const CloudSource* source = m_clouds.find(track.sourceType());
            if (source && source->canAuthorize() && needsReading(track)) {
                m_queues[track.sourceType()].push_back(track);
                ++total;
            }
        }
        // Nothing to read ends the loop with progress still unset.
        if (total == 0) {
            break;
        }
        m_progress = Progress{0, total, false};
        emit changed();
        std::vector<QCoro::Task<>> workers;
        for (const auto& [sourceType, queue] : m_queues) {
            // Gates are kept across runs and handed to the reader, so the per-provider limit holds
            // across all workers of that source.
            auto& gate = m_slots[sourceType];
            if (!gate) {
                gate = std::make_shared<RequestSlots>(kSlotsPerProvider);
            }
            // As many files at a time as requests: a file mostly takes one or two.
            for (int i = 0; i < kSlotsPerProvider; ++i) {
                workers.push_back(worker(sourceType, generation));
            }
        }
        // Awaiting them in turn only waits until all have ended.
        for (QCoro::Task<>& w : workers) {
            co_await std::move(w);
        }
        if (!self || generation != m_generation) {
            co_return; // the account is gone; forgetAccount() has reset the progress
        }
        // Whatever is left is flushed now, rather than when the timer fires.
        m_flushTimer->stop();
        QCoro::Task<> flushing = flush(generation);
        co_await std::move(flushing);
        if (!self || generation != m_generation) {
            co_return;
        }
        m_progress.reset();
        emit changed();
    } while (m_again && !m_stop);
}

// Returns once stopped, signed out, its queue is empty, or its provider can no longer authorize.
// In that last case the rest of that queue stays unread for this pass.
QCoro::Task<> CloudEnrichment::worker(QString sourceType, quint64 generation) {
    QPointer<CloudEnrichment> self(this);
    for (;;) {
        auto queue = m_queues.find(sourceType);
        if (m_stop || generation != m_generation || queue == m_queues.end() || queue->second.empty()) {
            co_return;
        }
        const Track track = queue->second.front();
        queue->second.pop_front();
        CloudSource* source = m_clouds.find(sourceType);
        if (!source || !source->canAuthorize()) {
            co_return;
        }
        QCoro::Task<CloudTagResult> reading = m_reader->read(*source, m_slots[sourceType], track);
        const CloudTagResult result = co_await std::move(reading);
        if (!self || generation != m_generation) {
            co_return; // signed out meanwhile: nothing of it is kept
        }
        // No tags, or tags without a duration, count as unreadable. Tags found without a duration
        // are still stored below.
        if (!result.tags || !result.tags->durationMs) {
            noteUnreadable(track);
        }
        if (result.tags) {
            std::optional<QString> cover;
            if (!result.tags->picture.isEmpty()) {
                const QString directory = coverDirectory();
                const QString key = coverKey(track.id());
                const QByteArray picture = result.tags->picture;
                // The lambda captures copies only, never this, because the object may be gone when
                // the thread finishes.
                QFuture<std::optional<QString>> writing = QtConcurrent::run([directory, key, picture] {
                    return MediaMetadataReader::saveArt(directory, key, picture);
                });
                cover = co_await writing;
                // The cover may have landed after forgetAccount() cleared the folder, so the
                // folder is cleared again.
                if (!self || generation != m_generation) {
                    QDir(coverDirectory()).removeRecursively();
                    co_return;
                }
            }
            m_pending.push_back(withTags(track, *result.tags, cover));
            // A full group of 25 is flushed at once. Otherwise the single-shot timer starts, and
            // later results do not restart it, so a result waits at most about 250 ms.
            if (m_pending.size() >= kGroup) {
                flush(generation);
            } else if (!m_flushTimer->isActive()) {
                m_flushTimer->start();
            }
        }
        // Counts every track taken, whether it was read or not.
        if (m_progress) {
            ++m_progress->done;
            emit changed();
        }
    }
}

QCoro::Task<> CloudEnrichment::flush(quint64 generation) {
    if (m_pending.empty() || generation != m_generation) {
        co_return;
    }
    // The library's own copies get the read fields: anything changed since the run began
    // (a favourite mark, a play) stays.
    QHash<QString, Track> read;
    for (const Track& t : m_pending) {
        read.insert(t.id(), t);
    }
    // Cleared before the save is awaited, so results arriving during the save wait for the next
    // flush.
    m_pending.clear();
    std::vector<Track> changedTracks;
    // Tracks removed from the library since they were read are dropped here.
    for (const Track& current : m_library.tracks()) {
        const auto it = read.constFind(current.id());
        if (it == read.constEnd()) {
            continue;
        }
        TrackFields f = current.fields();
        const TrackFields& r = it->fields();
        f.title = r.title;
        f.artist = r.artist;
        f.album = r.album;
        f.genre = r.genre;
        f.durationMs = r.durationMs;
        // A loudness the library track has meanwhile got is kept.
        f.loudness = current.loudness() ? current.loudness() : r.loudness;
        f.artworkUrl = r.artworkUrl;
        f.updatedAt = r.updatedAt;
        changedTracks.emplace_back(std::move(f));
    }
    if (changedTracks.empty()) {
        co_return;
    }
    QPointer<CloudEnrichment> self(this);
    try {
        QCoro::Task<> saving = m_library.save(std::move(changedTracks));
        co_await std::move(saving);
    } catch (const std::exception& e) {
        // The tracks stay unread on the server; the library owner retries unsaved tracks.
        qWarning().noquote() << "Saving the tags read from cloud files failed:" << errorText(e);
    }
}
