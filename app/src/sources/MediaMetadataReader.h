#pragma once

#include "models/Loudness.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The tags of an audio file, as far as they are there.
struct MediaTags {
    QString title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> genre;
    std::optional<qint64> durationMs;
    std::optional<QString> artworkUrl; // file URI of the saved cover art
    std::optional<QString> lyrics;
    std::optional<Loudness> loudness; // from ReplayGain or R128 tags
};

namespace TagLib {
class File;
}

// Everything the program takes from a file TagLib has opened, wherever its bytes come
// from (a file on this device, ranged reads of a cloud file).
struct EmbeddedTags {
    std::optional<QString> title;
    std::optional<QString> artist; // the album artist where the track names none
    std::optional<QString> album;
    std::optional<QString> albumArtist;
    std::optional<QString> genre;
    std::optional<int> trackNumber;
    std::optional<int> year;
    std::optional<qint64> durationMs; // whole seconds, none under one second
    std::optional<QString> lyrics;
    std::optional<Loudness> loudness;
    QByteArray picture; // the first embedded picture; empty without one

    bool operator==(const EmbeddedTags&) const = default;
};

// Reads tags with TagLib. Never fails: a file without tags, or one TagLib cannot
// read, gives the fallback title and whatever was read before the failure.
class MediaMetadataReader {
public:
    // Cover art goes to artDirectory/<artKey>.jpg.
    static MediaTags read(const QString& path, const QString& fallbackTitle, const QString& artKey,
                          const QString& artDirectory);
    // The tags of a file TagLib has opened (audio properties read, Fast is enough).
    static EmbeddedTags embedded(TagLib::File& file);
    // Writes cover art to artDirectory/<artKey>.jpg; its file URI, none when it failed.
    static std::optional<QString> saveArt(const QString& artDirectory, const QString& artKey,
                                          const QByteArray& bytes);
    // The length of a video (TagLib reads no video containers), from its container's
    // headers and, where they say nothing, its streams. None when the file cannot be
    // read as media or states no length. Blocks: for worker threads.
    static std::optional<qint64> videoDurationMs(const QString& path);
};
