/*
 * Copies a track's fields into the session record: the duration as milliseconds, and in extras the
 * strings the session needs to find the track again.
 */
#include "playback/MediaItem.h"

MediaItem mediaItemFor(const Track& track) {
    MediaItem item;
    item.id = track.id();
    item.title = track.title();
    item.album = track.album();
    item.artist = track.artist().value_or(QStringLiteral("Unknown artist"));
    // A track without a duration leaves it empty, not zero.
    if (track.durationMs()) {
        item.duration = std::chrono::milliseconds(*track.durationMs());
    }
    const QString art = track.artworkUrl().value_or(QString());
    // A file path or other scheme leaves artworkUri empty, though extras still keeps the raw
    // string.
    if (art.startsWith(QLatin1String("http://")) || art.startsWith(QLatin1String("https://"))) {
        item.artworkUri = QUrl(art);
    }
    item.playable = true;
    item.extras.insert(QStringLiteral("sourceType"), track.sourceType());
    // A track with no path is stored as an empty string.
    item.extras.insert(QStringLiteral("pathOrUri"), track.effectivePath().value_or(QString()));
    item.extras.insert(QStringLiteral("remoteId"), track.remoteId());
    item.extras.insert(QStringLiteral("mediaKind"), track.mediaKind());
    item.extras.insert(QStringLiteral("artworkUrl"), art);
    return item;
}
