/*
 * Reads and writes a device's playback state as JSON; fromJson fills defaults for missing keys and
 * toJson always writes all five keys.
 */
#include "PlaybackSnapshot.h"

#include "JsonFields.h"

namespace {
constexpr const char* kRecord = "PlaybackSnapshot";
}

PlaybackSnapshot PlaybackSnapshot::fromJson(const boost::json::object& json) {
    using namespace jsonfield;
    PlaybackSnapshot s;
    s.deviceId = text(json, "deviceId", kRecord);
    s.trackId = text(json, "trackId", kRecord);
    // A missing or null position means the start; a value of another JSON type throws.
    s.positionMs = integer(json, "positionMs", kRecord).value_or(0);
    if (const boost::json::array* queue = list(json, "queue", kRecord)) {
        s.queue.reserve(static_cast<qsizetype>(queue->size()));
        for (const boost::json::value& element : *queue) {
            // Each queue entry goes through textForm, so a numeric id 42 is kept as "42".
            s.queue.append(textForm(&element));
        }
    }
    s.isPlaying = boolean(json, "isPlaying", kRecord).value_or(false);
    return s;
}

boost::json::object PlaybackSnapshot::toJson() const {
    using jsonfield::toJson;
    boost::json::array q;
    q.reserve(static_cast<size_t>(queue.size()));
    for (const QString& id : queue) {
        q.push_back(toJson(id));
    }
    boost::json::object o(5);
    o.emplace("deviceId", toJson(deviceId));
    o.emplace("trackId", toJson(trackId));
    o.emplace("positionMs", static_cast<std::int64_t>(positionMs));
    // The queue is written even when empty, as [].
    o.emplace("queue", std::move(q));
    o.emplace("isPlaying", isPlaying);
    return o;
}
