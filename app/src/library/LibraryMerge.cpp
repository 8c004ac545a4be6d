#include "LibraryMerge.h"

#include "core/AppConfig.h"
#include "models/JsonFields.h"
#include "models/SourceTypes.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

bool looksLikeAbsoluteLocalPath(const QString& text) {
    if (AppConfig::isHttpUrl(text) || text.startsWith(QLatin1String("content://"))) {
        return false;
    }
    if (text.startsWith(QLatin1String("file://")) || text.startsWith(QLatin1Char('/'))) {
        return true;
    }
    return text.contains(QLatin1Char('\\')) || text.contains(QLatin1String("library"));
}

bool nonEmpty(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

std::optional<QString> ifNonEmpty(const std::optional<QString>& value) {
    return nonEmpty(value) ? value : std::nullopt;
}

bool hasDeviceData(const TrackFields& f) {
    return nonEmpty(f.localPath) || (nonEmpty(f.pathOrUri) && !AppConfig::isHttpUrl(*f.pathOrUri)) ||
           (nonEmpty(f.artworkUrl) && !AppConfig::isHttpUrl(*f.artworkUrl));
}

// A track being merged. It shares the server's fields until a rule changes one,
// so tracks that need nothing from the device are never copied.
class MergedTrack {
public:
    explicit MergedTrack(Track track) : m_track(std::move(track)) {}

    const TrackFields& get() const { return m_copy ? *m_copy : m_track.fields(); }
    TrackFields& edit() {
        if (!m_copy) {
            m_copy = m_track.fields();
        }
        return *m_copy;
    }
    Track take() { return m_copy ? Track(std::move(*m_copy)) : std::move(m_track); }

private:
    Track m_track;
    std::optional<TrackFields> m_copy;
};

template <typename T, typename Member>
void fillIfMissing(MergedTrack& target, Member member, const std::optional<T>& source) {
    if (!(target.get().*member) && source) {
        target.edit().*member = source;
    }
}

// The overlay rules. An overlay (the device-local data of an existing track) only
// carries its paths and artwork when they are non-empty; a prior entry carries them as they are.
void applyOverlay(MergedTrack& target, const TrackFields& source, bool isOverlay) {
    if (nonEmpty(source.localPath) && target.get().localPath != source.localPath) {
        target.edit().localPath = source.localPath;
    }
    if (nonEmpty(source.pathOrUri)) {
        const QString& candidate = *source.pathOrUri;
        const TrackFields& current = target.get();
        const bool deviceLocal = SourceType::isDeviceLocal(current.sourceType);
        const bool currentEmpty = !nonEmpty(current.pathOrUri);
        const bool currentHttp = !currentEmpty && AppConfig::isHttpUrl(*current.pathOrUri);
        const bool preferCandidate =
            deviceLocal && looksLikeAbsoluteLocalPath(candidate) &&
            (currentEmpty || currentHttp || !looksLikeAbsoluteLocalPath(*current.pathOrUri));
        const bool currentReplaceable = currentEmpty || (deviceLocal && currentHttp);
        if ((preferCandidate || currentReplaceable) && current.pathOrUri != candidate) {
            target.edit().pathOrUri = candidate;
        }
    }
    fillIfMissing(target, &TrackFields::artworkUrl,
                  isOverlay ? ifNonEmpty(source.artworkUrl) : source.artworkUrl);
    fillIfMissing(target, &TrackFields::artist, source.artist);
    fillIfMissing(target, &TrackFields::album, source.album);
    fillIfMissing(target, &TrackFields::durationMs, source.durationMs);
    fillIfMissing(target, &TrackFields::genre, source.genre);
    fillIfMissing(target, &TrackFields::lyrics, source.lyrics);
}

// Insertion-ordered map keyed by track id; a replaced key keeps its place.
template <typename V> class OrderedById {
public:
    void reserve(qsizetype n) {
        m_slots.reserve(static_cast<size_t>(n));
        m_pos.reserve(n);
    }
    void set(const QString& id, V value) {
        auto it = m_pos.constFind(id);
        if (it != m_pos.constEnd()) {
            m_slots[*it].second = std::move(value);
            return;
        }
        m_pos.insert(id, static_cast<qsizetype>(m_slots.size()));
        m_slots.emplace_back(id, std::move(value));
    }
    const V* get(const QString& id) const {
        auto it = m_pos.constFind(id);
        return it == m_pos.constEnd() ? nullptr : &*m_slots[*it].second;
    }
    bool contains(const QString& id) const { return m_pos.contains(id); }
    void remove(const QString& id) {
        auto it = m_pos.find(id);
        if (it != m_pos.end()) {
            m_slots[*it].second.reset();
            m_pos.erase(it);
        }
    }
    size_t liveCount() const { return static_cast<size_t>(m_pos.size()); }
    template <typename F> void forEach(F&& f) {
        for (auto& [id, value] : m_slots) {
            if (value) {
                f(id, *value);
            }
        }
    }

private:
    std::vector<std::pair<QString, std::optional<V>>> m_slots;
    QHash<QString, qsizetype> m_pos;
};

Track rebuiltFromOverlay(const QString& id, const TrackFields& b) {
    TrackFields f;
    f.id = id;
    f.storageAccountId = b.storageAccountId;
    f.sourceType = b.sourceType.isEmpty() ? SourceType::localImport : b.sourceType;
    f.remoteId = b.remoteId;
    f.title = b.title;
    f.artist = b.artist;
    f.album = b.album;
    f.genre = b.genre;
    f.durationMs = b.durationMs;
    f.pathOrUri = ifNonEmpty(b.pathOrUri);
    f.localPath = ifNonEmpty(b.localPath);
    f.mimeType = b.mimeType;
    f.updatedAt = b.updatedAt;
    f.mediaKind = b.mediaKind;
    f.fileSizeBytes = b.fileSizeBytes;
    f.artworkUrl = ifNonEmpty(b.artworkUrl);
    f.isFavorite = b.isFavorite;
    f.playCount = b.playCount;
    f.lyrics = b.lyrics;
    f.bitrate = b.bitrate;
    // lastPlayedAt is deliberately not carried over.
    return Track(std::move(f));
}

} // namespace

std::vector<Track> mergeAndSortLibrary(const LibraryMergeArgs& args) {
    // Tracks travel as JSON written with an update time; one clock reading stands in
    // for the ones that have none, so every merged track carries a fixed time.
    const Timestamp now = nowUtc();
    auto withTime = [&now](const Track& track) {
        if (track.updatedAt()) {
            return track;
        }
        TrackFields f = track.fields();
        f.updatedAt = now;
        return Track(std::move(f));
    };

    OrderedById<Track> existing;
    existing.reserve(static_cast<qsizetype>(args.existing.size()));
    for (const Track& track : args.existing) {
        existing.set(track.id(), withTime(track));
    }

    QSet<QString> deleted(args.deleted.cbegin(), args.deleted.cend());

    // Existing tracks with device-local data, keyed by id.
    OrderedById<Track> overlays;
    existing.forEach([&](const QString& id, const Track& track) {
        if (hasDeviceData(track.fields())) {
            overlays.set(id, track);
        }
    });

    // Without a full sync the result starts as the existing index itself; a prior entry
    // is then always found in the result, so the index is not needed twice.
    OrderedById<Track> result;
    if (!args.full) {
        result = std::move(existing);
        existing = {};
    }
    for (const QString& id : deleted) {
        result.remove(id);
        overlays.remove(id);
    }

    for (const Track& deltaTrack : args.delta) {
        const QString& id = deltaTrack.id();
        if (deleted.contains(id)) {
            continue;
        }
        MergedTrack merged(withTime(deltaTrack));
        const Track* prior = result.get(id);
        if (!prior) {
            prior = existing.get(id);
        }
        if (prior) {
            applyOverlay(merged, prior->fields(), false);
        }
        if (const Track* overlay = overlays.get(id)) {
            applyOverlay(merged, overlay->fields(), true);
        }
        const TrackFields& current = merged.get();
        if (current.sourceType == SourceType::rivovad && current.pathOrUri &&
            !AppConfig::isHttpUrl(*current.pathOrUri)) {
            merged.edit().pathOrUri = AppConfig::joinApiUrl(args.apiBase, *current.pathOrUri);
        }
        result.set(id, merged.take());
        overlays.remove(id);
    }

    overlays.forEach([&](const QString& id, const Track& overlay) {
        if (result.contains(id)) {
            return;
        }
        if (!SourceType::isDeviceLocal(overlay.sourceType()) && !nonEmpty(overlay.localPath())) {
            return;
        }
        result.set(id, rebuiltFromOverlay(id, overlay.fields()));
    });

    // The first four UTF-16 code units, packed big-end first, order most pairs of titles
    // without touching the strings; equal prefixes fall back to the full comparison.
    struct Keyed {
        quint64 prefix;
        QString key;
        Track* track;
    };
    auto prefixOf = [](const QString& key) {
        quint64 prefix = 0;
        for (qsizetype i = 0; i < 4; ++i) {
            prefix = (prefix << 16) | (i < key.size() ? key.at(i).unicode() : 0u);
        }
        return prefix;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(result.liveCount());
    result.forEach([&](const QString&, Track& track) {
        QString key = track.title().toLower();
        const quint64 prefix = prefixOf(key);
        keyed.push_back({prefix, std::move(key), &track});
    });
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.key < b.key;
    });

    std::vector<Track> out;
    out.reserve(keyed.size());
    for (Keyed& k : keyed) {
        out.push_back(std::move(*k.track));
    }
    return out;
}

std::vector<Track> tracksFromJsonList(const boost::json::array& list) {
    std::vector<Track> out;
    out.reserve(list.size());
    for (const boost::json::value& element : list) {
        out.push_back(Track::fromJson(jsonfield::elementObject(element, "Track")));
    }
    return out;
}

boost::json::object LibraryMergeArgs::toMap() const {
    boost::json::array existingJson;
    existingJson.reserve(existing.size());
    for (const Track& t : existing) {
        existingJson.push_back(t.toJson());
    }
    boost::json::array deltaJson;
    deltaJson.reserve(delta.size());
    for (const Track& t : delta) {
        deltaJson.push_back(t.toJson());
    }
    boost::json::array deletedJson;
    for (const QString& id : deleted) {
        deletedJson.push_back(jsonfield::toJson(id));
    }
    boost::json::object map(5);
    map.emplace("existing", std::move(existingJson));
    map.emplace("delta", std::move(deltaJson));
    map.emplace("deleted", std::move(deletedJson));
    map.emplace("full", full);
    map.emplace("apiBase", jsonfield::toJson(apiBase));
    return map;
}

LibraryMergeArgs LibraryMergeArgs::fromMap(const boost::json::object& map) {
    constexpr const char* kRecord = "LibraryMergeArgs";
    auto requiredList = [&](std::string_view key) -> const boost::json::array& {
        if (const boost::json::array* array = jsonfield::list(map, key, kRecord)) {
            return *array;
        }
        throw RecordFormatError(std::string(kRecord) + "." + std::string(key) + ": missing");
    };
    LibraryMergeArgs args;
    args.existing = tracksFromJsonList(requiredList("existing"));
    args.delta = tracksFromJsonList(requiredList("delta"));
    for (const boost::json::value& id : requiredList("deleted")) {
        args.deleted.append(jsonfield::textForm(&id));
    }
    args.full = jsonfield::boolean(map, "full", kRecord).value_or(false);
    args.apiBase = jsonfield::text(map, "apiBase", kRecord).value_or(QString());
    return args;
}
