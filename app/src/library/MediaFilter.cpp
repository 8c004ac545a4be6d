/*
 * Decides whether a file counts as library media and whether it is video, from its name and MIME
 * type. A MIME type starting with audio/ or video/ decides first; otherwise the extension of the
 * final path component is looked up in the fixed audio and video lists. mediaKindFor builds on
 * isLibraryVideo, so any name not judged video is reported as audio, media or not.
 */
#include "MediaFilter.h"

#include <algorithm>

namespace {

QString normalisedMime(const QString& mimeType) {
    // Lower-casing and trimming lets " Audio/MPEG " match the audio/ prefix.
    return mimeType.toLower().trimmed();
}

} // namespace

QString MediaFilter::extension(const QString& name) {
    const QString lower = name.toLower();
    // Both separators: names may come from Windows paths or cloud listings.
    const qsizetype slash =
        std::max(lower.lastIndexOf(QLatin1Char('/')), lower.lastIndexOf(QLatin1Char('\\')));
    // For "C:\Music\song.FLAC" the component is "song.flac" and the extension "flac".
    const QString component = lower.mid(slash + 1);
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot (-1) and a leading dot, so ".mp3" has no extension.
    if (dot <= 0) {
        return QString();
    }
    return component.mid(dot + 1);
}

const QStringList& MediaFilter::audioExtensions() {
    static const QStringList list = {QStringLiteral("mp3"),  QStringLiteral("m4a"), QStringLiteral("aac"),
                                     QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("ogg"),
                                     QStringLiteral("opus"), QStringLiteral("wma"), QStringLiteral("aiff"),
                                     QStringLiteral("aif"),  QStringLiteral("ape"), QStringLiteral("alac")};
    return list;
}

const QStringList& MediaFilter::videoExtensions() {
    static const QStringList list = {QStringLiteral("mp4"),  QStringLiteral("mov"), QStringLiteral("m4v"),
                                     QStringLiteral("webm"), QStringLiteral("mkv"), QStringLiteral("avi"),
                                     QStringLiteral("wmv"),  QStringLiteral("ts")};
    return list;
}

bool MediaFilter::isAudioExtension(const QString& extension) {
    return audioExtensions().contains(extension);
}
bool MediaFilter::isVideoExtension(const QString& extension) {
    return videoExtensions().contains(extension);
}

bool isLibraryMedia(const QString& name, const QString& mimeType) {
    const QString m = normalisedMime(mimeType);
    // A media MIME type settles the answer without looking at the name.
    if (m.startsWith(QLatin1String("audio/")) || m.startsWith(QLatin1String("video/"))) {
        // Playlist files travel with audio types but are not media.
        return !m.contains(QLatin1String("x-mpegurl")) && !m.contains(QLatin1String("scpls"));
    }
    // An empty or non-media MIME type falls back to the name's extension.
    if (name.isEmpty()) {
        return false;
    }
    const QString ext = MediaFilter::extension(name);
    if (ext.isEmpty()) {
        return false;
    }
    return MediaFilter::isAudioExtension(ext) || MediaFilter::isVideoExtension(ext);
}

bool isLibraryVideo(const QString& name, const QString& mimeType) {
    // A video/ type is enough here, with no playlist check.
    if (normalisedMime(mimeType).startsWith(QLatin1String("video/"))) {
        return true;
    }
    return MediaFilter::isVideoExtension(MediaFilter::extension(name));
}

QString mediaKindFor(const QString& name, const QString& mimeType) {
    return isLibraryVideo(name, mimeType) ? QStringLiteral("video") : QStringLiteral("audio");
}
