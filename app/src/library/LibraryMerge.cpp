#include "LibraryMerge.h"

#include "core/AppConfig.h"
#include "models/JsonFields.h"
#include "models/SourceTypes.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

bool isHttp(const QString& text) {
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

bool looksLikeAbsoluteLocalPath(const QString& text) {
    if (isHttp(text) || text.startsWith(QLatin1String("content://"))) {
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

// The fields a source contributes to a merged track (the overlay rules).
struct OverlaySource {
    std::optional<QString> localPath;
    std::optional<QString> pathOrUri;
    std::optional<QString> artworkUrl;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<qint64> durationMs;
    std::optional<QString> genre;
    std::optional<QString> lyrics;
};

OverlaySource sourceOf(const TrackFields& f) {
    return {f.localPath, f.pathOrUri, f.artworkUrl, f.artist, f.album, f.durationMs, f.genre, f.lyrics};
}

// Device-local data of an existing track: its paths and artwork only when non-empty,
// the rest as the track has it.
struct Overlay {
    OverlaySource source;
    TrackFields base;
};

std::optional<Overlay> overlayFor(const TrackFields& f) {
    const bool hasLocal = nonEmpty(f.localPath);
    const bool hasLocalPath = nonEmpty(f.pathOrUri) && !isHttp(*f.pathOrUri);
    const bool hasLocalArt = nonEmpty(f.artworkUrl) && !isHttp(*f.artworkUrl);
    if (!hasLocal && !hasLocalPath && !hasLocalArt) {
        return std::nullopt;
    }
    Overlay overlay{sourceOf(f), f};
    overlay.source.localPath = ifNonEmpty(f.localPath);
    overlay.source.pathOrUri = ifNonEmpty(f.pathOrUri);
    overlay.source.artworkUrl = ifNonEmpty(f.artworkUrl);
    return overlay;
}

template <typename T>
void fillIfMissing(std::optional<T>& target, const std::optional<T>& source) {
    if (!target) {
        target = source;
    }
}

void applyOverlay(TrackFields& target, const OverlaySource& source) {
    if (nonEmpty(source.localPath)) {
        target.localPath = source.localPath;
    }
    if (nonEmpty(source.pathOrUri)) {
        const QString& candidate = *source.pathOrUri;
        const bool deviceLocal = SourceType::isDeviceLocal(target.sourceType);
        const bool currentEmpty = !nonEmpty(target.pathOrUri);
        const bool currentHttp = !currentEmpty && isHttp(*target.pathOrUri);
        const bool preferCandidate =
            deviceLocal && looksLikeAbsoluteLocalPath(candidate) &&
            (currentEmpty || currentHttp || !looksLikeAbsoluteLocalPath(*target.pathOrUri));
        const bool currentReplaceable = currentEmpty || (deviceLocal && currentHttp);
        if (preferCandidate || currentReplaceable) {
            target.pathOrUri = candidate;
        }
    }
    fillIfMissing(target.artworkUrl, source.artworkUrl);
    fillIfMissing(target.artist, source.artist);
    fillIfMissing(target.album, source.album);
    fillIfMissing(target.durationMs, source.durationMs);
    fillIfMissing(target.genre, source.genre);
    fillIfMissing(target.lyrics, source.lyrics);
}

// Insertion-ordered map keyed by track id; a replaced key keeps its place.
template <typename V>
class OrderedById {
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
    V* get(const QString& id) {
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
    void clear() {
        m_slots.clear();
        m_pos.clear();
    }
    size_t liveCount() const { return static_cast<size_t>(m_pos.size()); }
    template <typename F>
    void forEach(F&& f) {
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

TrackFields rebuiltFromOverlay(const QString& id, const Overlay& overlay) {
    const TrackFields& b = overlay.base;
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
    f.pathOrUri = overlay.source.pathOrUri;
    f.localPath = overlay.source.localPath;
    f.mimeType = b.mimeType;
    f.updatedAt = b.updatedAt;
    f.mediaKind = b.mediaKind;
    f.fileSizeBytes = b.fileSizeBytes;
    f.artworkUrl = overlay.source.artworkUrl;
    f.isFavorite = b.isFavorite;
    f.playCount = b.playCount;
    f.lyrics = b.lyrics;
    f.bitrate = b.bitrate;
    // lastPlayedAt is deliberately not carried over.
    return f;
}

} // namespace

std::vector<Track> mergeAndSortLibrary(const LibraryMergeArgs& args) {
    // Tracks travel as JSON written with an update time; one clock reading stands in
    // for the ones that have none, so every merged track carries a fixed time.
    const Timestamp now = nowUtc();
    auto withTime = [&now](const Track& track) {
        TrackFields f = track.fields();
        if (!f.updatedAt) {
            f.updatedAt = now;
        }
        return f;
    };

    OrderedById<TrackFields> existing;
    existing.reserve(static_cast<qsizetype>(args.existing.size()));
    for (const Track& track : args.existing) {
        existing.set(track.id(), withTime(track));
    }

    QSet<QString> deleted(args.deleted.cbegin(), args.deleted.cend());

    OrderedById<Overlay> overlays;
    existing.forEach([&](const QString& id, const TrackFields& f) {
        if (auto overlay = overlayFor(f)) {
            overlays.set(id, std::move(*overlay));
        }
    });

    OrderedById<TrackFields> result;
    if (!args.full) {
        result = existing;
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
        TrackFields merged = withTime(deltaTrack);
        const TrackFields* prior = result.get(id);
        if (!prior) {
            prior = existing.get(id);
        }
        if (prior) {
            applyOverlay(merged, sourceOf(*prior));
        }
        if (const Overlay* overlay = overlays.get(id)) {
            applyOverlay(merged, overlay->source);
        }
        if (merged.sourceType == SourceType::rivovad && merged.pathOrUri && !isHttp(*merged.pathOrUri)) {
            merged.pathOrUri = AppConfig::joinApiUrl(args.apiBase, *merged.pathOrUri);
        }
        result.set(id, std::move(merged));
        overlays.remove(id);
    }

    overlays.forEach([&](const QString& id, const Overlay& overlay) {
        if (result.contains(id)) {
            return;
        }
        if (!SourceType::isDeviceLocal(overlay.base.sourceType) && !nonEmpty(overlay.source.localPath)) {
            return;
        }
        result.set(id, rebuiltFromOverlay(id, overlay));
    });

    struct Keyed {
        QString key;
        TrackFields* fields;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(result.liveCount());
    result.forEach([&](const QString&, TrackFields& f) { keyed.push_back({f.title.toLower(), &f}); });
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

    std::vector<Track> out;
    out.reserve(keyed.size());
    for (Keyed& k : keyed) {
        out.emplace_back(std::move(*k.fields));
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
