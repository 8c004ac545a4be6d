#pragma once

#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <optional>

// The last playback state of a device, pushed to and read from the server.
struct PlaybackSnapshot {
    std::optional<QString> deviceId;
    std::optional<QString> trackId;
    qint64 positionMs = 0;
    QStringList queue;
    bool isPlaying = false;

    static PlaybackSnapshot fromJson(const boost::json::object& json);
    boost::json::object toJson() const;

    bool operator==(const PlaybackSnapshot&) const = default;
};
