/*
 * Implements Track's behaviour and its JSON output. Tracks share one immutable TrackFields through
 * a shared pointer, and copyWith builds a new record instead of editing. A track is written as a
 * boost::json object by toJson, or a whole list is streamed as text by encodeTrackList through
 * TrackListWriter; both write the same 26 keys in the same order, loudness keys last, so a field
 * added or moved must change in toJson, writeLoudness and encodeTrackList alike. Source predicates
 * decide playability from sourceType, paths and remoteId.
 */
#include "Track.h"

#include "JsonFields.h"
#include "SourceTypes.h"

#include <QStringEncoder>

#include <charconv>

namespace {

// A present but empty string counts as absent.
bool nonEmpty(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

// Absent values are written as null like every other field, so the record keeps its
// shape whether or not the track was ever levelled.
void writeLoudness(boost::json::object& o, const std::optional<Loudness>& l,
                   const boost::json::storage_ptr& sp) {
    // A missing number becomes JSON null, not 0.
    const auto number = [](std::optional<double> v) {
        return v ? boost::json::value(*v) : boost::json::value();
    };
    o.emplace("trackGainDb", number(l ? l->trackGainDb : std::nullopt));
    o.emplace("trackPeak", number(l ? l->trackPeak : std::nullopt));
    o.emplace("albumGainDb", number(l ? l->albumGainDb : std::nullopt));
    o.emplace("albumPeak", number(l ? l->albumPeak : std::nullopt));
    // With no loudness record the source is null too, instead of the "tag" default.
    o.emplace(
        "loudnessSource",
        jsonfield::toJson(l ? std::optional<QString>(Loudness::sourceName(l->source)) : std::nullopt, sp));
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
    // Unknown ids, including an empty one, are shown as they are.
    return type;
}

Track::Track() {
    // Every default-built Track points at this one shared empty record, so making one allocates
    // nothing and two defaults compare equal by the pointer shortcut.
    static const auto empty = std::make_shared<const TrackFields>();
    d = empty;
}

boost::json::object Track::toJson(const boost::json::storage_ptr& sp) const {
    const TrackFields& m = *d;
    using jsonfield::toJson;
    // Room for the 26 keys is reserved up front; strings are allocated from sp so the object's
    // text lives in the caller's storage.
    boost::json::object o(26, sp);
    o.emplace("id", toJson(m.id, sp));
    o.emplace("storageAccountId", toJson(m.storageAccountId, sp));
    o.emplace("sourceType", toJson(m.sourceType, sp));
    o.emplace("remoteId", toJson(m.remoteId, sp));
    o.emplace("title", toJson(m.title, sp));
    o.emplace("artist", toJson(m.artist, sp));
    o.emplace("album", toJson(m.album, sp));
    o.emplace("genre", toJson(m.genre, sp));
    o.emplace("durationMs", toJson(m.durationMs));
    o.emplace("pathOrUri", toJson(m.pathOrUri, sp));
    o.emplace("localPath", toJson(m.localPath, sp));
    o.emplace("mimeType", toJson(m.mimeType, sp));
    // Without a stored updatedAt each call writes its own current time, so two encodings of the
    // same track can differ.
    o.emplace("updatedAt", toJson(std::optional<Timestamp>(m.updatedAt.value_or(nowUtc())), sp));
    o.emplace("mediaKind", toJson(m.mediaKind, sp));
    o.emplace("fileSizeBytes", toJson(m.fileSizeBytes));
    o.emplace("artworkUrl", toJson(m.artworkUrl, sp));
    o.emplace("isFavorite", m.isFavorite);
    o.emplace("playCount", static_cast<std::int64_t>(m.playCount));
    o.emplace("lastPlayedAt", toJson(m.lastPlayedAt, sp));
    o.emplace("bitrate", toJson(m.bitrate));
    o.emplace("lyrics", toJson(m.lyrics, sp));
    writeLoudness(o, m.loudness, sp);
    return o;
}

bool Track::isVideo() const {
    return d->mediaKind == MediaKind::video;
}
bool Track::isDrive() const {
    return d->sourceType == SourceType::gdrive;
}
bool Track::isDropbox() const {
    return d->sourceType == SourceType::dropbox;
}
bool Track::isOneDrive() const {
    return d->sourceType == SourceType::onedrive;
}
bool Track::isLocal() const {
    return SourceType::isDeviceLocal(d->sourceType);
}
bool Track::hasOfflineCopy() const {
    return nonEmpty(d->localPath);
}

std::optional<QString> Track::effectivePath() const {
    // A non-empty localPath wins; otherwise pathOrUri is returned even when it is empty or absent.
    return hasOfflineCopy() ? d->localPath : d->pathOrUri;
}

QString Track::sourceLabel() const {
    return SourceType::label(d->sourceType);
}

bool Track::playableOnThisDevice() const {
    if (hasOfflineCopy()) {
        return true;
    }
    // For this source a pathOrUri that is present counts even when empty, and a remoteId alone
    // also suffices.
    if (d->sourceType == SourceType::rivovad) {
        return d->pathOrUri.has_value() || !d->remoteId.isEmpty();
    }
    if (isDrive() || isDropbox() || isOneDrive()) {
        // Cloud tracks need a non-empty pathOrUri or a remoteId.
        return nonEmpty(d->pathOrUri) || !d->remoteId.isEmpty();
    }
    // Any other source, device-local included, needs a non-empty pathOrUri.
    return nonEmpty(d->pathOrUri);
}

bool Track::playableWithSource(bool sourceConnected) const {
    if (hasOfflineCopy()) {
        return true;
    }
    // A cloud track with no offline copy is refused while its source is disconnected, even if it
    // has a path.
    if ((isDrive() || isDropbox() || isOneDrive()) && !sourceConnected) {
        return false;
    }
    return playableOnThisDevice();
}

Track Track::copyWith(const Changes& c) const {
    // Copies the fields so the original Track, possibly shared, is left untouched.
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
        // isFavorite and playCount are plain values in TrackFields, so the optional is unwrapped.
        f.isFavorite = *c.isFavorite;
    }
    if (c.playCount) {
        f.playCount = *c.playCount;
    }
    if (c.lastPlayedAt) {
        f.lastPlayedAt = c.lastPlayedAt;
    }
    if (c.loudness) {
        f.loudness = c.loudness;
    }
    // The new Track gets its own record; copies of the old one keep the old values.
    return Track(std::move(f));
}

namespace {

// Writes the same text boost::json::serialize gives for Track::toJson, without
// building a document: the cache file is written from here for every library change.
class TrackListWriter {
public:
    explicit TrackListWriter(std::string& out) : m_out(out) {}

    // Every key but the first of an object is preceded by a comma; the caller marks the first.
    void key(const char* k, bool first = false) {
        if (!first) {
            m_out += ',';
        }
        m_out += '"';
        m_out += k;
        m_out += "\":";
    }
    void null() { m_out += "null"; }
    void boolean(bool b) { m_out += b ? "true" : "false"; }
    void number(qint64 n) {
        // 24 bytes hold any qint64: the longest, -9223372036854775808, is 20 characters.
        char buf[24];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
        m_out.append(buf, end);
    }
    void number(const std::optional<qint64>& n) { n ? number(*n) : null(); }
    // The shortest text that reads back as the same double.
    void real(const std::optional<double>& r) {
        if (!r) {
            return null();
        }
        char buf[32];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *r);
        m_out.append(buf, end);
    }
    // Timestamps are written as quoted ISO-8601 UTC text.
    void time(const std::optional<Timestamp>& t) { t ? escaped(formatIso8601Utc(*t)) : null(); }
    void text(const std::optional<QString>& s) { s ? text(*s) : null(); }
    void text(const QString& s) {
        // requiredSpace gives an upper bound on the UTF-8 size and appendToBuffer returns where
        // the bytes really end; the scratch buffer is reused between calls.
        m_scratch.resize(static_cast<size_t>(m_encoder.requiredSpace(s.size())));
        char* end = m_encoder.appendToBuffer(m_scratch.data(), s);
        escaped(std::string_view(m_scratch.data(), static_cast<size_t>(end - m_scratch.data())));
    }

private:
    void escaped(std::string_view s) {
        static const char* const kHex = "0123456789abcdef";
        m_out += '"';
        // run marks the start of the stretch not yet copied, so plain text is appended in bulk
        // between escapes.
        size_t run = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // Bytes 0x80 and up pass unchanged because c is unsigned, so UTF-8 sequences are
            // copied as they are.
            if (c >= 0x20 && c != '"' && c != '\\') {
                continue;
            }
            m_out.append(s.data() + run, i - run);
            run = i + 1;
            m_out += '\\';
            switch (c) {
            case '"':
                m_out += '"';
                break;
            case '\\':
                m_out += '\\';
                break;
            case '\b':
                m_out += 'b';
                break;
            case '\f':
                m_out += 'f';
                break;
            case '\n':
                m_out += 'n';
                break;
            case '\r':
                m_out += 'r';
                break;
            case '\t':
                m_out += 't';
                break;
            default:
                m_out += "u00";
                m_out += kHex[c >> 4];
                m_out += kHex[c & 0xf];
            }
        }
        // Copies the tail after the last escape, or the whole string when none was needed.
        m_out.append(s.data() + run, s.size() - run);
        m_out += '"';
    }

    std::string& m_out;
    std::vector<char> m_scratch;
    QStringEncoder m_encoder{QStringEncoder::Utf8};
};

} // namespace

std::string encodeTrackList(const std::vector<Track>& tracks) {
    std::string out;
    // About 640 bytes per track is reserved, plus 2 for the brackets.
    out.reserve(tracks.size() * 640 + 2);
    TrackListWriter w(out);
    // Read once, so every track missing updatedAt in this list gets the same time.
    const Timestamp now = nowUtc();
    out += '[';
    bool firstTrack = true;
    for (const Track& track : tracks) {
        const TrackFields& m = track.fields();
        // A comma separates tracks, and key("id", true) starts each object without one.
        if (!firstTrack) {
            out += ',';
        }
        firstTrack = false;
        out += '{';
        w.key("id", true), w.text(m.id);
        w.key("storageAccountId"), w.text(m.storageAccountId);
        w.key("sourceType"), w.text(m.sourceType);
        w.key("remoteId"), w.text(m.remoteId);
        w.key("title"), w.text(m.title);
        w.key("artist"), w.text(m.artist);
        w.key("album"), w.text(m.album);
        w.key("genre"), w.text(m.genre);
        w.key("durationMs"), w.number(m.durationMs);
        w.key("pathOrUri"), w.text(m.pathOrUri);
        w.key("localPath"), w.text(m.localPath);
        w.key("mimeType"), w.text(m.mimeType);
        w.key("updatedAt"), w.time(m.updatedAt.value_or(now));
        w.key("mediaKind"), w.text(m.mediaKind);
        w.key("fileSizeBytes"), w.number(m.fileSizeBytes);
        w.key("artworkUrl"), w.text(m.artworkUrl);
        w.key("isFavorite"), w.boolean(m.isFavorite);
        w.key("playCount"), w.number(m.playCount);
        w.key("lastPlayedAt"), w.time(m.lastPlayedAt);
        w.key("bitrate"), w.number(m.bitrate);
        w.key("lyrics"), w.text(m.lyrics);
        const std::optional<Loudness>& l = m.loudness;
        w.key("trackGainDb"), w.real(l ? l->trackGainDb : std::nullopt);
        w.key("trackPeak"), w.real(l ? l->trackPeak : std::nullopt);
        w.key("albumGainDb"), w.real(l ? l->albumGainDb : std::nullopt);
        w.key("albumPeak"), w.real(l ? l->albumPeak : std::nullopt);
        w.key("loudnessSource"),
            w.text(l ? std::optional<QString>(Loudness::sourceName(l->source)) : std::nullopt);
        out += '}';
    }
    out += ']';
    return out;
}
