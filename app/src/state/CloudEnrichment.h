#pragma once

#include "models/Track.h"
#include "sources/CloudTagReader.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class CloudProviders;
class CloudSource;
class PreferencesStore;
class QNetworkAccessManager;
class QTimer;

// Gives cloud tracks what a listing does not tell: their tags, duration, cover and
// loudness, read from the files over range requests in the background after indexing.
// A track counts as read once it has a duration (the listing never gives one), so a run
// that was stopped, or a start after a crash, finds the rest again; a file that could
// not be read is noted on this device with its size and tried again once its size
// changed. Results go to the library a few at a time as they arrive, and from there to
// the account, so other devices do not read the files again.
class CloudEnrichment : public QObject {
    Q_OBJECT
public:
    // Requests in flight per provider at most.
    static constexpr int kSlotsPerProvider = 4;

    // What it needs of the library's owner.
    struct Library {
        std::function<std::vector<Track>()> tracks;
        // Installs the changed tracks and sends them to the account.
        std::function<QCoro::Task<>(std::vector<Track>)> save;
    };
    struct Progress {
        int done = 0;
        int total = 0;
        bool stopping = false;
    };

    CloudEnrichment(CloudProviders& clouds, PreferencesStore& prefs, QString artDirectory, Library library,
                    QObject* parent = nullptr);
    ~CloudEnrichment() override;

    // Reads the tracks that need it; while a run is under way, a new one follows it.
    void start();
    // Stops after the files being read; the rest are found again at the next start.
    void cancel();
    // The account is gone: results still coming are dropped, and the covers written for
    // its tracks are deleted.
    void forgetAccount();

    const std::optional<Progress>& progress() const { return m_progress; }
    bool running() const { return m_progress.has_value(); }
    // Whether `track` still wants its tags read.
    bool needsReading(const Track& track) const;
    // Where the covers of cloud tracks are kept.
    QString coverDirectory() const;

signals:
    void changed();

private:
    QCoro::Task<> run();
    QCoro::Task<> worker(QString sourceType, quint64 generation);
    QCoro::Task<> flush(quint64 generation);
    void noteUnreadable(const Track& track);
    bool knownUnreadable(const Track& track) const;

    CloudProviders& m_clouds;
    PreferencesStore& m_prefs;
    QString m_artDirectory;
    Library m_library;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<CloudTagReader> m_reader;
    std::shared_ptr<bool> m_cancelled = std::make_shared<bool>(false); // set when it goes away
    std::map<QString, std::shared_ptr<RequestSlots>> m_slots;          // by source type
    std::map<QString, std::deque<Track>> m_queues;                     // by source type
    std::vector<Track> m_pending;                                      // read, not yet given to the library
    QTimer* m_flushTimer;
    std::optional<Progress> m_progress;
    quint64 m_generation = 0;
    bool m_again = false;
    bool m_stop = false;
};
