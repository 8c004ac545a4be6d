#include "MediaFilter.h"

#include <array>

namespace {

constexpr std::array kAudio = {"mp3",  "m4a", "aac",  "flac", "wav", "ogg",
                               "opus", "wma", "aiff", "aif",  "ape", "alac"};
constexpr std::array kVideo = {"mp4", "mov", "m4v", "webm", "mkv", "avi", "wmv", "ts"};

template <typename List> bool contains(const List& list, const QString& ext) {
    for (const char* item : list) {
        if (ext == QLatin1String(item)) {
            return true;
        }
    }
    return false;
}

QString normalisedMime(const QString& mimeType) {
    return mimeType.toLower().trimmed();
}

} // namespace

QString MediaFilter::extension(const QString& name) {
    const QString lower = name.toLower();
    // Both separators: names may come from Windows paths or cloud listings.
    const qsizetype slash =
        std::max(lower.lastIndexOf(QLatin1Char('/')), lower.lastIndexOf(QLatin1Char('\\')));
    const QString component = lower.mid(slash + 1);
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return QString();
    }
    return component.mid(dot + 1);
}

bool MediaFilter::isAudioExtension(const QString& extension) {
    return contains(kAudio, extension);
}
bool MediaFilter::isVideoExtension(const QString& extension) {
    return contains(kVideo, extension);
}

bool isLibraryMedia(const QString& name, const QString& mimeType) {
    const QString m = normalisedMime(mimeType);
    if (m.startsWith(QLatin1String("audio/")) || m.startsWith(QLatin1String("video/"))) {
        // Playlist files travel with audio types but are not media.
        return !m.contains(QLatin1String("x-mpegurl")) && !m.contains(QLatin1String("scpls"));
    }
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
    if (normalisedMime(mimeType).startsWith(QLatin1String("video/"))) {
        return true;
    }
    return MediaFilter::isVideoExtension(MediaFilter::extension(name));
}

QString mediaKindFor(const QString& name, const QString& mimeType) {
    return isLibraryVideo(name, mimeType) ? QStringLiteral("video") : QStringLiteral("audio");
}
