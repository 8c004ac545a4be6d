#pragma once

#include "models/Loudness.h"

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

// Reads tags with TagLib. Never fails: a file without tags, or one TagLib cannot
// read, gives the fallback title and whatever was read before the failure.
class MediaMetadataReader {
public:
    // Cover art goes to artDirectory/<artKey>.jpg.
    static MediaTags read(const QString& path, const QString& fallbackTitle, const QString& artKey,
                          const QString& artDirectory);
    // The length of a video (TagLib reads no video containers), from its container's
    // headers and, where they say nothing, its streams. None when the file cannot be
    // read as media or states no length. Blocks: for worker threads.
    static std::optional<qint64> videoDurationMs(const QString& path);
};
