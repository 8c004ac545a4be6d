#include "Track.h"

#include "JsonFields.h"
#include "SourceTypes.h"

namespace {

constexpr const char* kRecord = "Track";

bool nonEmpty(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

} // namespace

QString SourceType::label(const QString& type) {
    if (type == gdrive) {
        return QStringLiteral("Google Drive");
    }
    if (type == dropbox) {
        return QStringLiteral("Dropbox");
    }
    if (type == onedrive) {
        return QStringLiteral("OneDrive");
    }
    if (type == icloud) {
        return QStringLiteral("iCloud");
    }
    if (type == rivovad) {
        return QStringLiteral("Daduzuv Evuri");
    }
    if (type == localImport) {
        return QStringLiteral("This device");
    }
    return type;
}

Track::Track() {
    static const auto empty = std::make_shared<const TrackFields>();
    d = empty;
}

Track Track::fromJson(const boost::json::object& json) {
    using namespace jsonfield;
    TrackFields f;
    f.id = textForm(find(json, "id"));
    if (const auto* v = find(json, "storageAccountId")) {
        f.storageAccountId = textForm(v);
    }
    f.sourceType = text(json, "sourceType", kRecord).value_or(SourceType::localImport);
    if (const auto* v = find(json, "remoteId")) {
        f.remoteId = textForm(v);
    }
    f.title = text(json, "title", kRecord).value_or(QStringLiteral("Unknown"));
    f.artist = text(json, "artist", kRecord);
    f.album = text(json, "album", kRecord);
    f.genre = text(json, "genre", kRecord);
    f.durationMs = lenientInt(find(json, "durationMs"));
    f.pathOrUri = text(json, "pathOrUri", kRecord);
    f.localPath = text(json, "localPath", kRecord);
    f.mimeType = text(json, "mimeType", kRecord);
    f.updatedAt = lenientDate(find(json, "updatedAt"));
    f.mediaKind = text(json, "mediaKind", kRecord).value_or(MediaKind::audio);
    f.fileSizeBytes = lenientInt(find(json, "fileSizeBytes"));
    f.artworkUrl = text(json, "artworkUrl", kRecord);
    f.isFavorite = boolean(json, "isFavorite", kRecord).value_or(false);
    f.playCount = lenientInt(find(json, "playCount")).value_or(0);
    f.lastPlayedAt = lenientDate(find(json, "lastPlayedAt"));
    f.bitrate = lenientInt(find(json, "bitrate"));
    f.lyrics = text(json, "lyrics", kRecord);
    return Track(std::move(f));
}

boost::json::object Track::toJson() const {
    const TrackFields& m = *d;
    using jsonfield::toJson;
    boost::json::object o(21);
    o.emplace("id", toJson(m.id));
    o.emplace("storageAccountId", toJson(m.storageAccountId));
    o.emplace("sourceType", toJson(m.sourceType));
    o.emplace("remoteId", toJson(m.remoteId));
    o.emplace("title", toJson(m.title));
    o.emplace("artist", toJson(m.artist));
    o.emplace("album", toJson(m.album));
    o.emplace("genre", toJson(m.genre));
    o.emplace("durationMs", toJson(m.durationMs));
    o.emplace("pathOrUri", toJson(m.pathOrUri));
    o.emplace("localPath", toJson(m.localPath));
    o.emplace("mimeType", toJson(m.mimeType));
    o.emplace("updatedAt", toJson(std::optional<Timestamp>(m.updatedAt.value_or(nowUtc()))));
    o.emplace("mediaKind", toJson(m.mediaKind));
    o.emplace("fileSizeBytes", toJson(m.fileSizeBytes));
    o.emplace("artworkUrl", toJson(m.artworkUrl));
    o.emplace("isFavorite", m.isFavorite);
    o.emplace("playCount", static_cast<std::int64_t>(m.playCount));
    o.emplace("lastPlayedAt", toJson(m.lastPlayedAt));
    o.emplace("bitrate", toJson(m.bitrate));
    o.emplace("lyrics", toJson(m.lyrics));
    return o;
}

bool Track::isVideo() const { return d->mediaKind == MediaKind::video; }
bool Track::isDrive() const { return d->sourceType == SourceType::gdrive; }
bool Track::isDropbox() const { return d->sourceType == SourceType::dropbox; }
bool Track::isOneDrive() const { return d->sourceType == SourceType::onedrive; }
bool Track::isLocal() const { return SourceType::isDeviceLocal(d->sourceType); }
bool Track::hasOfflineCopy() const { return nonEmpty(d->localPath); }

std::optional<QString> Track::effectivePath() const {
    return hasOfflineCopy() ? d->localPath : d->pathOrUri;
}

QString Track::sourceLabel() const { return SourceType::label(d->sourceType); }

bool Track::playableOnThisDevice() const {
    if (hasOfflineCopy()) {
        return true;
    }
    if (d->sourceType == SourceType::rivovad) {
        return d->pathOrUri.has_value() || !d->remoteId.isEmpty();
    }
    if (isDrive() || isDropbox() || isOneDrive()) {
        return nonEmpty(d->pathOrUri) || !d->remoteId.isEmpty();
    }
    return nonEmpty(d->pathOrUri);
}

bool Track::playableWithProviders(bool driveConnected, bool dropboxConnected, bool oneDriveConnected) const {
    if (hasOfflineCopy()) {
        return true;
    }
    if ((isDrive() && !driveConnected) || (isDropbox() && !dropboxConnected) ||
        (isOneDrive() && !oneDriveConnected)) {
        return false;
    }
    return playableOnThisDevice();
}

Track Track::copyWith(const Changes& c) const {
    TrackFields f = *d;
    if (c.storageAccountId) {
        f.storageAccountId = c.storageAccountId;
    }
    if (c.durationMs) {
        f.durationMs = c.durationMs;
    }
    if (c.pathOrUri) {
        f.pathOrUri = c.pathOrUri;
    }
    if (c.localPath) {
        f.localPath = c.localPath;
    }
    if (c.artworkUrl) {
        f.artworkUrl = c.artworkUrl;
    }
    if (c.isFavorite) {
        f.isFavorite = *c.isFavorite;
    }
    if (c.playCount) {
        f.playCount = *c.playCount;
    }
    if (c.lastPlayedAt) {
        f.lastPlayedAt = c.lastPlayedAt;
    }
    return Track(std::move(f));
}
