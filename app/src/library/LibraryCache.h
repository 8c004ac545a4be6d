#pragma once

#include "models/Track.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <string_view>
#include <vector>

// The library kept on this device between runs: one JSON file of track objects.
// Reading and writing never fail towards the caller: a damaged or missing file is
// an empty library, and the next sync fills it again.
class LibraryCache {
public:
    static constexpr const char* kFileName = "library_tracks_cache.json";
    // Lists this long are encoded and decoded on a worker thread.
    static constexpr size_t kBackgroundThreshold = 80;

    explicit LibraryCache(QString filePath);
    // The file under the application-support folder.
    static QString defaultPath();

    QString filePath() const { return m_path; }

    // A crash in the middle of a write must not lose device-only data (offline paths,
    // on-device tracks), so the file is written beside the old one and renamed over it.
    // The last save asked for wins, and a clear() wins over every save before it; copies
    // of this object share that order. A failed write is logged.
    QCoro::Task<> save(std::vector<Track> tracks) const;
    QCoro::Task<std::vector<Track>> load() const;
    void clear() const;

    // decodeTrackList, with a large list split in two halves decoded side by side.
    static std::vector<Track> decodeOnTwoThreads(std::string_view text);

    struct Writes;

private:
    QString m_path;
    std::shared_ptr<Writes> m_writes;
};
