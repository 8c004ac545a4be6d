#include "LibraryMerge.h"

#include "core/AppConfig.h"
#include "models/JsonFields.h"
#include "models/SourceTypes.h"

#include <QHash>

#include <algorithm>
#include <array>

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
    // A measurement this device made and has not sent yet is not thrown away by a
    // server copy that still lacks it.
    fillIfMissing(target, &TrackFields::loudness, source.loudness);
}

// Everything the merge knows about one track id: where it is in the existing library,
// where it is in the result, whether the server deleted it, and whether its existing
// copy still carries device data that no server copy has taken yet. One table of these,
// found through one hash lookup per track, replaces a map per role.
struct IdEntry {
    QStringView id; // into the arguments, which outlive the merge
    qsizetype existing = -1;
    qsizetype result = -1;
    bool deleted = false;
    bool overlay = false;
};

// Open-addressing index from track id to entry number: one probe sequence per lookup,
// no node allocations, and a slot keeps part of the hash so that a probe past another
// id rarely has to read that id's text. Entries stay in the order their ids were first seen.
class IdIndex {
public:
    explicit IdIndex(size_t expected) {
        size_t capacity = 16;
        while (capacity < expected * 2) {
            capacity <<= 1;
        }
        m_table.assign(capacity, Slot{});
        m_entries.reserve(expected);
    }

    // The entry of `id`, made when the id is new.
    IdEntry& at(QStringView id) {
        const size_t hash = qHash(id, m_seed);
        Slot& slot = probe(id, hash);
        if (slot.entry < 0) {
            slot = {static_cast<quint32>(hash), static_cast<qint32>(m_entries.size())};
            m_entries.push_back(IdEntry{id});
            if (m_entries.size() * 2 > m_table.size()) {
                grow();
            }
            return m_entries.back();
        }
        return m_entries[static_cast<size_t>(slot.entry)];
    }
    std::vector<IdEntry>& entries() { return m_entries; }

private:
    struct Slot {
        quint32 tag = 0;
        qint32 entry = -1;
    };
    Slot& probe(QStringView id, size_t hash) {
        const size_t mask = m_table.size() - 1;
        const auto tag = static_cast<quint32>(hash);
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_table[i];
            if (slot.entry < 0 || (slot.tag == tag && m_entries[static_cast<size_t>(slot.entry)].id == id)) {
                return slot;
            }
        }
    }
    void grow() {
        m_table.assign(m_table.size() * 2, Slot{});
        for (size_t e = 0; e < m_entries.size(); ++e) {
            const size_t hash = qHash(m_entries[e].id, m_seed);
            probe(m_entries[e].id, hash) = {static_cast<quint32>(hash), static_cast<qint32>(e)};
        }
    }

    // Ids come from other devices through the server; a per-process seed keeps a
    // crafted set of ids from piling up on one probe sequence.
    size_t m_seed = QHashSeed::globalSeed();
    std::vector<Slot> m_table;
    std::vector<IdEntry> m_entries;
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
    f.loudness = b.loudness;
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

    IdIndex index(args.existing.size() + args.delta.size() + static_cast<size_t>(args.deleted.size()));
    // A repeated id keeps the place of its first copy and the value of its last.
    for (size_t i = 0; i < args.existing.size(); ++i) {
        index.at(args.existing[i].id()).existing = static_cast<qsizetype>(i);
    }
    const size_t existingIds = index.entries().size();
    for (size_t e = 0; e < existingIds; ++e) {
        IdEntry& entry = index.entries()[e];
        entry.overlay = hasDeviceData(args.existing[static_cast<size_t>(entry.existing)].fields());
    }

    // The result in insertion order; a removed track leaves an empty slot behind, and a
    // track that comes back after its removal takes a new place at the end.
    std::vector<std::optional<Track>> placed;
    placed.reserve(existingIds + args.delta.size());
    auto place = [&placed](IdEntry& entry, Track track) {
        if (entry.result >= 0) {
            placed[static_cast<size_t>(entry.result)] = std::move(track);
            return;
        }
        entry.result = static_cast<qsizetype>(placed.size());
        placed.emplace_back(std::move(track));
    };
    // Without a full sync the result starts as the existing library itself.
    if (!args.full) {
        for (size_t e = 0; e < existingIds; ++e) {
            IdEntry& entry = index.entries()[e];
            place(entry, withTime(args.existing[static_cast<size_t>(entry.existing)]));
        }
    }
    for (const QString& id : args.deleted) {
        IdEntry& entry = index.at(id);
        entry.deleted = true;
        entry.overlay = false;
        if (entry.result >= 0) {
            placed[static_cast<size_t>(entry.result)].reset();
            entry.result = -1;
        }
    }

    for (const Track& deltaTrack : args.delta) {
        IdEntry& entry = index.at(deltaTrack.id());
        if (entry.deleted) {
            continue;
        }
        MergedTrack merged(withTime(deltaTrack));
        const Track* existing =
            entry.existing >= 0 ? &args.existing[static_cast<size_t>(entry.existing)] : nullptr;
        const Track* prior = entry.result >= 0 ? &*placed[static_cast<size_t>(entry.result)] : existing;
        if (prior) {
            applyOverlay(merged, prior->fields(), false);
        }
        if (entry.overlay) {
            applyOverlay(merged, existing->fields(), true);
        }
        const TrackFields& current = merged.get();
        if (current.sourceType == SourceType::rivovad && current.pathOrUri &&
            !AppConfig::isHttpUrl(*current.pathOrUri)) {
            merged.edit().pathOrUri = AppConfig::joinApiUrl(args.apiBase, *current.pathOrUri);
        }
        place(entry, merged.take());
        entry.overlay = false;
    }

    // Device data no server copy took: on-device tracks and offline copies survive.
    for (size_t e = 0; e < existingIds; ++e) {
        IdEntry& entry = index.entries()[e];
        if (!entry.overlay || entry.result >= 0) {
            continue;
        }
        const Track& overlay = args.existing[static_cast<size_t>(entry.existing)];
        if (!SourceType::isDeviceLocal(overlay.sourceType()) && !nonEmpty(overlay.localPath())) {
            continue;
        }
        place(entry, rebuiltFromOverlay(overlay.id(), withTime(overlay).fields()));
    }

    // Sort keys: every lower-cased title in one buffer (one allocation instead of one per
    // track), plus its first twelve UTF-16 code units packed big-end first, zero-padded.
    // Most titles fit, so most comparisons never touch the text.
    constexpr qsizetype kPacked = 12;
    struct Keyed {
        std::array<quint64, kPacked / 4> packed;
        qsizetype offset;
        qsizetype size;
        Track* track;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(placed.size());
    qsizetype total = 0;
    for (const std::optional<Track>& slot : placed) {
        total += slot ? slot->title().size() : 0;
    }
    std::u16string keys;
    keys.reserve(static_cast<size_t>(total));
    for (std::optional<Track>& slot : placed) {
        if (!slot) {
            continue;
        }
        const QString& title = slot->title();
        const qsizetype offset = static_cast<qsizetype>(keys.size());
        bool ascii = true;
        for (QChar c : title) {
            const char16_t u = c.unicode();
            if (u >= 0x80) {
                ascii = false;
                break;
            }
            keys.push_back(u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u);
        }
        if (!ascii) {
            keys.resize(static_cast<size_t>(offset));
            const QString lower = title.toLower();
            keys.append(reinterpret_cast<const char16_t*>(lower.utf16()), static_cast<size_t>(lower.size()));
        }
        Keyed k{{}, offset, static_cast<qsizetype>(keys.size()) - offset, &*slot};
        for (qsizetype i = 0; i < kPacked; ++i) {
            quint64& word = k.packed[static_cast<size_t>(i / 4)];
            word = (word << 16) | (i < k.size ? keys[static_cast<size_t>(offset + i)] : 0u);
        }
        keyed.push_back(k);
    }
    const char16_t* text = keys.data();
    std::sort(keyed.begin(), keyed.end(), [text](const Keyed& a, const Keyed& b) {
        if (a.packed != b.packed) {
            return a.packed < b.packed;
        }
        // Equal packed prefixes with one key no longer than the prefix: that key is a
        // prefix of the other (what follows it there can only be U+0000), so the shorter
        // one comes first.
        if (a.size <= kPacked || b.size <= kPacked) {
            return a.size < b.size;
        }
        return QStringView(text + a.offset + kPacked, a.size - kPacked) <
               QStringView(text + b.offset + kPacked, b.size - kPacked);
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
