#pragma once

#include "models/Track.h"
#include "sources/CloudRangeReader.h"
#include "sources/MediaMetadataReader.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class CloudSource;
class QNetworkAccessManager;

// What reading one cloud file's tags gave.
struct CloudTagResult {
    std::optional<EmbeddedTags> tags; // none when the file could not be read as audio
    QString problem;                  // why not, for the log
    qint64 bytesAsked = 0;
    int requests = 0;
};

// The outcome of one parse of the bytes held so far.
struct TagParse {
    std::optional<EmbeddedTags> tags;
    std::vector<ByteRange> wanted; // the parse needs these bytes first
};

// Reads the tags, duration, cover and loudness of a cloud file without downloading it:
// TagLib parses the bytes fetched so far (the start and the end of the file, where
// ID3v2/ID3v1, FLAC and Ogg headers and an MP4 `moov` usually sit), and what else a
// parse turns out to need is fetched in further rounds, within the reader's limits.
class CloudTagReader {
public:
    // The start and the end of a file fetched before the first parse.
    static constexpr qint64 kHead = 128 * 1024;
    static constexpr qint64 kTail = 64 * 1024;

    CloudTagReader(QNetworkAccessManager& network, RangeLimits limits = {});

    // Never throws: a file that cannot be read gives its reason (also logged).
    QCoro::Task<CloudTagResult> read(CloudSource& source, std::shared_ptr<RequestSlots> gate, Track track);

    // One parse of what `cache` holds, as a file whose name ends like `name`.
    static TagParse parse(const RangeCache& cache, const QByteArray& name);
    // The name a track's bytes are parsed under: its extension is the format's.
    static QByteArray nameOf(const Track& track);

private:
    QNetworkAccessManager& m_network;
    RangeLimits m_limits;
};
