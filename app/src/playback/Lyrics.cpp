#include "Lyrics.h"

#include "core/FilePaths.h"

#include <QFile>
#include <QFileInfo>

namespace {

std::optional<QString> readText(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

// The path with its extension (if any) replaced by `extension`.
QString withExtension(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return stem + extension;
}

} // namespace

std::optional<QString> Lyrics::resolve(const Track& track) {
    if (track.lyrics() && !track.lyrics()->trimmed().isEmpty()) {
        return track.lyrics();
    }
    const std::optional<QString>& local = track.localPath();
    const std::optional<QString> base = local && !local->isEmpty() ? local : track.pathOrUri();
    if (!base || base->isEmpty() || base->startsWith(QLatin1String("http"))) {
        return std::nullopt;
    }
    // A file address names the same file as its path.
    const QString path = FilePaths::normalizeFilesystemPath(base).value_or(*base);
    for (const char* extension : {".lrc", ".txt"}) {
        if (auto text = readText(withExtension(path, QString::fromLatin1(extension)))) {
            return text;
        }
    }
    return std::nullopt;
}
