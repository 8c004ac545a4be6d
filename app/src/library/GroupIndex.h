#pragma once

#include "models/Track.h"

#include <QHash>
#include <QString>

#include <boost/json/object.hpp>

#include <vector>

// Group name → tracks, groups in the order their names were first met,
// each group's tracks in library order.
class GroupIndex {
public:
    struct Group {
        QString name;
        std::vector<Track> tracks;
    };

    void append(const QString& name, const Track& track);
    // Adds a group, or replaces the tracks of an existing one in its place.
    void setGroup(const QString& name, std::vector<Track> tracks);

    const std::vector<Group>& groups() const { return m_groups; }
    const std::vector<Track>* find(const QString& name) const;
    size_t size() const { return m_groups.size(); }
    bool isEmpty() const { return m_groups.empty(); }

    boost::json::object toJson() const;

    bool operator==(const GroupIndex& other) const;

private:
    std::vector<Track>& groupFor(const QString& name);

    std::vector<Group> m_groups;
    QHash<QString, size_t> m_pos;
};

struct AlbumArtistIndexes {
    GroupIndex albums;
    GroupIndex artists;

    // {"albums": {...}, "artists": {...}}, each value a list of track objects.
    boost::json::object toJson() const;
};

// Groups audio tracks by trimmed album and artist ("Unknown Album" / "Unknown Artist"
// for a missing or blank name); videos are left out. Pure; safe on a worker thread.
AlbumArtistIndexes buildAlbumArtistIndexes(const std::vector<Track>& tracks);

// Reads one group index from its JSON form: every value must be a list of track objects.
GroupIndex groupMapsFromJson(const boost::json::object& object);
