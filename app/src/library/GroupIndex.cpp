/*
 * Groups tracks under names while keeping first-seen order: m_groups holds the groups in order and
 * m_pos maps each name to its index there, so a lookup is one hash probe and no name appears
 * twice. The same shape is written to and read from JSON objects whose keys follow that order.
 */
#include "GroupIndex.h"

#include "LibraryMerge.h"
#include "models/JsonFields.h"

namespace {

// Trimming merges " Blue " with "Blue"; a missing or blank name joins the unknown group, together
// with any tag that already reads that way.
QString groupKey(const std::optional<QString>& value, const QString& unknown) {
    if (!value) {
        return unknown;
    }
    QString trimmed = value->trimmed();
    return trimmed.isEmpty() ? unknown : trimmed;
}

} // namespace

std::vector<Track>& GroupIndex::groupFor(const QString& name) {
    auto it = m_pos.constFind(name);
    if (it == m_pos.constEnd()) {
        // The index is the size before push_back, which is the new group's slot.
        it = m_pos.insert(name, m_groups.size());
        m_groups.push_back({name, {}});
    }
    // The reference lasts only until a later call adds a group and the vector may reallocate.
    return m_groups[*it].tracks;
}

void GroupIndex::append(const QString& name, const Track& track) {
    groupFor(name).push_back(track);
}

void GroupIndex::setGroup(const QString& name, std::vector<Track> tracks) {
    groupFor(name) = std::move(tracks);
}

const std::vector<Track>* GroupIndex::find(const QString& name) const {
    auto it = m_pos.constFind(name);
    return it == m_pos.constEnd() ? nullptr : &m_groups[*it].tracks;
}

// Order matters: the same groups in another order compare unequal. m_pos is derived from m_groups
// and is not compared.
bool GroupIndex::operator==(const GroupIndex& other) const {
    if (m_groups.size() != other.m_groups.size()) {
        return false;
    }
    for (size_t i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].name != other.m_groups[i].name || m_groups[i].tracks != other.m_groups[i].tracks) {
            return false;
        }
    }
    return true;
}

boost::json::object GroupIndex::toJson() const {
    boost::json::object out;
    out.reserve(m_groups.size());
    for (const Group& group : m_groups) {
        boost::json::array tracks;
        tracks.reserve(group.tracks.size());
        for (const Track& track : group.tracks) {
            tracks.push_back(track.toJson());
        }
        const QByteArray key = group.name.toUtf8();
        out.emplace(std::string_view(key.constData(), static_cast<size_t>(key.size())), std::move(tracks));
    }
    return out;
}

boost::json::object AlbumArtistIndexes::toJson() const {
    boost::json::object out(2);
    out.emplace("albums", albums.toJson());
    out.emplace("artists", artists.toJson());
    return out;
}

AlbumArtistIndexes buildAlbumArtistIndexes(const std::vector<Track>& tracks) {
    static const QString unknownAlbum = QStringLiteral("Unknown Album");
    static const QString unknownArtist = QStringLiteral("Unknown Artist");
    AlbumArtistIndexes out;
    for (const Track& track : tracks) {
        // Videos are skipped; each audio track lands in exactly one album group and one artist
        // group.
        if (track.isVideo()) {
            continue;
        }
        out.albums.append(groupKey(track.album(), unknownAlbum), track);
        out.artists.append(groupKey(track.artist(), unknownArtist), track);
    }
    return out;
}

GroupIndex groupMapsFromJson(const boost::json::object& object) {
    GroupIndex out;
    for (const auto& entry : object) {
        const QString name =
            QString::fromUtf8(entry.key().data(), static_cast<qsizetype>(entry.key().size()));
        if (!entry.value().is_array()) {
            // Any non-list value aborts the whole read; nothing partial is returned.
            throw RecordFormatError("Group " + std::string(entry.key()) + ": expected a list of tracks");
        }
        out.setGroup(name, tracksFromJsonList(entry.value().get_array()));
    }
    return out;
}
