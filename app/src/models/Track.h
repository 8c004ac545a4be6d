#pragma once

#include "core/Timestamp.h"
#include "models/Loudness.h"

#include <QString>

#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stored fields of a track, in their documented order.
struct TrackFields {
    QString id;
    std::optional<QString> storageAccountId;
    QString sourceType = QStringLiteral("local_import");
    QString remoteId;
    QString title = QStringLiteral("Unknown");
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> genre;
    std::optional<qint64> durationMs;
    std::optional<QString> pathOrUri;
    std::optional<QString> localPath;
    std::optional<QString> mimeType;
    std::optional<Timestamp> updatedAt;
    QString mediaKind = QStringLiteral("audio");
    std::optional<qint64> fileSizeBytes;
    std::optional<QString> artworkUrl;
    bool isFavorite = false;
    qint64 playCount = 0;
    std::optional<Timestamp> lastPlayedAt;
    std::optional<qint64> bitrate;
    std::optional<QString> lyrics;
    std::optional<Loudness> loudness;

    bool operator==(const TrackFields&) const = default;
};

// One audio or video item of the library. Immutable: changes build a new Track,
// so copies share their fields and are cheap to hand to lists and worker threads.
class Track {
public:
    Track();
    explicit Track(TrackFields fields) : d(std::make_shared<const TrackFields>(std::move(fields))) {}

    // Lenient decoding; a typed field of the wrong JSON type throws RecordFormatError.
    static Track fromJson(const boost::json::object& json);
    // All 26 keys in order; a missing updatedAt is written as the current time.
    boost::json::object toJson(const boost::json::storage_ptr& storage = {}) const;

    const TrackFields& fields() const { return *d; }

    const QString& id() const { return d->id; }
    const std::optional<QString>& storageAccountId() const { return d->storageAccountId; }
    const QString& sourceType() const { return d->sourceType; }
    const QString& remoteId() const { return d->remoteId; }
    const QString& title() const { return d->title; }
    const std::optional<QString>& artist() const { return d->artist; }
    const std::optional<QString>& album() const { return d->album; }
    const std::optional<QString>& genre() const { return d->genre; }
    std::optional<qint64> durationMs() const { return d->durationMs; }
    const std::optional<QString>& pathOrUri() const { return d->pathOrUri; }
    const std::optional<QString>& localPath() const { return d->localPath; }
    const std::optional<QString>& mimeType() const { return d->mimeType; }
    std::optional<Timestamp> updatedAt() const { return d->updatedAt; }
    const QString& mediaKind() const { return d->mediaKind; }
    std::optional<qint64> fileSizeBytes() const { return d->fileSizeBytes; }
    const std::optional<QString>& artworkUrl() const { return d->artworkUrl; }
    bool isFavorite() const { return d->isFavorite; }
    qint64 playCount() const { return d->playCount; }
    std::optional<Timestamp> lastPlayedAt() const { return d->lastPlayedAt; }
    std::optional<qint64> bitrate() const { return d->bitrate; }
    const std::optional<QString>& lyrics() const { return d->lyrics; }
    const std::optional<Loudness>& loudness() const { return d->loudness; }

    bool isVideo() const;
    bool isDrive() const;
    bool isDropbox() const;
    bool isOneDrive() const;
    bool isLocal() const;
    bool hasOfflineCopy() const;
    std::optional<QString> effectivePath() const;
    QString sourceLabel() const;
    bool playableOnThisDevice() const;
    // Playable here when `sourceConnected` says whether the cloud it lives in (if any) is
    // connected on this device; an offline copy plays either way.
    bool playableWithSource(bool sourceConnected) const;

    // Only these fields can change; a field not given (nullopt) keeps its value,
    // so copyWith never clears anything.
    struct Changes {
        std::optional<QString> storageAccountId{};
        std::optional<qint64> durationMs{};
        std::optional<QString> pathOrUri{};
        std::optional<QString> localPath{};
        std::optional<QString> artworkUrl{};
        std::optional<bool> isFavorite{};
        std::optional<qint64> playCount{};
        std::optional<Timestamp> lastPlayedAt{};
        std::optional<Loudness> loudness{};
    };
    Track copyWith(const Changes& changes) const;

    friend bool operator==(const Track& a, const Track& b) { return a.d == b.d || *a.d == *b.d; }

private:
    std::shared_ptr<const TrackFields> d;
};

// Decodes the JSON text of a list of track objects, as the cache file and the server
// write it. The same rules as Track::fromJson; throws RecordFormatError.
std::vector<Track> decodeTrackList(std::string_view jsonText);

// The JSON text of a list of tracks, each written by Track::toJson.
std::string encodeTrackList(const std::vector<Track>& tracks);
