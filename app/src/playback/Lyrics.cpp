/*
 * Finds a track's lyrics in its tags or in a .lrc or .txt file beside it, reading through a
 * size-bounded reader. resolveInBackground runs the same search on the QtConcurrent pool and
 * resumes the awaiting coroutine with its result.
 */
#include "Lyrics.h"

#include "core/FilePaths.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

std::optional<QString> readText(const QString& path) {
    QFile file(path);
    const QFileInfo info(path);
    // Directories and anything over the limit are skipped before the file is opened.
    if (!info.isFile() || info.size() > Lyrics::maxFileBytes || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // At most the limit, should the file grow after the look at its size.
    const QByteArray bytes = file.read(Lyrics::maxFileBytes + 1);
    if (bytes.size() > Lyrics::maxFileBytes) {
        return std::nullopt;
    }
    return QString::fromUtf8(bytes);
}

// The path with its extension (if any) replaced by `extension`.
QString withExtension(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // "/m/song.flac" has suffix "flac" and becomes "/m/song.lrc"; a path without a suffix just
    // gets the extension appended.
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return stem + extension;
}

} // namespace

std::optional<QString> Lyrics::resolve(const Track& track) {
    if (track.lyrics() && !track.lyrics()->trimmed().isEmpty()) {
        return track.lyrics();
    }
    const std::optional<QString>& local = track.localPath();
    // A non-empty local path wins over pathOrUri.
    const std::optional<QString> base = local && !local->isEmpty() ? local : track.pathOrUri();
    // The prefix test rejects "https" addresses as well as "http".
    if (!base || base->isEmpty() || base->startsWith(QLatin1String("http"))) {
        return std::nullopt;
    }
    // A file address names the same file as its path.
    const QString path = FilePaths::normalizeFilesystemPath(base).value_or(*base);
    // .lrc is tried first; an oversized or unreadable .lrc falls through to .txt.
    for (const char* extension : {".lrc", ".txt"}) {
        if (auto text = readText(withExtension(path, QString::fromLatin1(extension)))) {
            return text;
        }
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> Lyrics::resolveInBackground(Track track) {
    // The track is captured by value, so the worker keeps its own copy.
    QFuture<std::optional<QString>> work = QtConcurrent::run([track] { return resolve(track); });
    std::optional<QString> lyrics = co_await work;
    co_return lyrics;
}
