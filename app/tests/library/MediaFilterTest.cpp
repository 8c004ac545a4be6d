/*
 * Checks the media classification helpers against tables of file names and MIME types.
 * MediaFilter::extension yields a lowercased suffix, and isLibraryMedia, isLibraryVideo and
 * mediaKindFor decide whether a file belongs in the library and whether it counts as video.
 */
#include "library/MediaFilter.h"

#include <gtest/gtest.h>

TEST(MediaFilter, Extensions) {
    // Each pair is an input path and its expected lowercased extension. A lone leading dot
    // (.hidden), a trailing dot, or a dot only in a directory name gives an empty extension, and
    // both slash and backslash end the directory part.
    const std::pair<const char*, const char*> cases[] = {
        {"song.MP3", "mp3"}, {"/a.b/song", ""},  {".hidden", ""},
        {"dir/.hidden", ""}, {"a.tar.gz", "gz"}, {"C:\\Music\\x.Flac", "flac"},
        {"noext", ""},       {"trailing.", ""},  {".hidden.ogg", "ogg"},
    };
    for (const auto& [name, ext] : cases) {
        EXPECT_EQ(MediaFilter::extension(QString::fromUtf8(name)), QString::fromLatin1(ext)) << name;
    }
}

TEST(MediaFilter, LibraryMediaAndKinds) {
    struct Case {
        const char* name;
        const char* mime;
        bool media;
        bool video;
    };
    // A playlist MIME type overrides a media extension (whatever.mp3), and a MIME type alone is
    // enough when the name is empty. MIME matching ignores case and surrounding spaces, a video
    // MIME makes even a .bin file video, and audio/mp4 on an .mp4 still counts as video.
    const Case cases[] = {
        {"SONG.MP3", "", true, false},
        {"playlist.m3u", "audio/x-mpegurl", false, false},
        {"whatever.mp3", "audio/x-mpegurl", false, false},
        {"radio.pls", "audio/x-scpls", false, false},
        {"README", "", false, false},
        {"", "", false, false},
        {"", "audio/flac", true, false},
        {"clip.ts", "", true, true},
        {"notes.txt", "", false, false},
        {"clip.mkv", " VIDEO/X-Matroska ", true, true},
        {"sound.mp4", "audio/mp4", true, true},
        {"movie.bin", "video/mp4", true, true},
        {"doc.pdf", "application/pdf", false, false},
        {"track.alac", "application/octet-stream", true, false},
        {".mp3", "", false, false},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        const QString mime = QString::fromLatin1(c.mime);
        EXPECT_EQ(isLibraryMedia(name, mime), c.media) << c.name << " " << c.mime;
        EXPECT_EQ(isLibraryVideo(name, mime), c.video) << c.name << " " << c.mime;
        // mediaKindFor must agree with isLibraryVideo, yielding audio for every non-video row,
        // including rows that are not media at all.
        EXPECT_EQ(mediaKindFor(name, mime), c.video ? QStringLiteral("video") : QStringLiteral("audio"))
            << c.name;
    }
}
