#pragma once

#include "models/Track.h"
#include "sources/RangeStream.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class CloudSource;
class QNetworkAccessManager;

// The requests one provider may have open at a time: every ranged read of that
// provider's files takes a slot first.
// A released slot goes straight to the longest waiting request.
class RequestSlots {
public:
    explicit RequestSlots(int count) : m_count(count) {}

    // Waits for a free slot and takes it.
    QCoro::Task<> acquire();
    void release();
    int busy() const { return m_busy; }
    int count() const { return m_count; }

private:
    class Turn;
    int m_count;
    int m_busy = 0;
    std::deque<std::shared_ptr<Turn>> m_waiting;
};

// How much a ranged reader may ask of a provider for one file, and how patiently.
struct RangeLimits {
    qint64 maxBytes = 2 * 1024 * 1024; // asked in all for one file
    int attempts = 4;                  // per range, over 429, 5xx and broken connections
    std::chrono::milliseconds firstBackoff{500};
    std::chrono::seconds longestRetryAfter{60};
    // Set by the owner when it goes away: a read still under way then ends at its next
    // step without touching the source or the network again.
    std::shared_ptr<const bool> cancelled;
};

// Reads parts of one cloud file with HTTP range requests into a RangeCache: the address
// and credentials come from the file's CloudSource as for playback (a refused token or
// a run-out link is renewed once per range), 429 waits for its Retry-After, 5xx and
// broken connections back off, and the file is given up once it would take more than
// the limit. Redirects are followed by hand: credentials only go to their own origin.
class CloudRangeReader {
public:
    CloudRangeReader(QNetworkAccessManager& network, CloudSource& source, std::shared_ptr<RequestSlots> gate,
                     Track track, RangeLimits limits = {});

    const RangeCache& cache() const { return m_cache; }
    // Fetches the parts of `ranges` the cache lacks; a negative offset counts from the end
    // of the file (a suffix range). Throws with a clear message when a range could not be
    // read or the file would take more than the limit.
    QCoro::Task<> fetch(std::vector<ByteRange> ranges);

    qint64 bytesAsked() const { return m_bytesAsked; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    int requests() const { return m_requests; }

private:
    struct Answer {
        int status = 0;
        QByteArray body;
        QByteArray contentRange;
        QByteArray retryAfter;
        QByteArray location;
        QString error; // no answer at all
    };
    QCoro::Task<> fetchOne(ByteRange range);
    QCoro::Task<Answer> send(QUrl address, ByteRange range, bool refused);
    void keep(const Answer& answer, ByteRange range);
    std::chrono::milliseconds retryDelay(const Answer& answer, int attempt) const;
    // Throws once the owner has cancelled.
    void checkGoingOn() const;

    QNetworkAccessManager& m_network;
    CloudSource& m_source;
    std::shared_ptr<RequestSlots> m_gate;
    Track m_track;
    RangeLimits m_limits;
    RangeCache m_cache;
    std::optional<QString> m_address;
    qint64 m_bytesAsked = 0;
    qint64 m_bytesReceived = 0;
    int m_requests = 0;
};
