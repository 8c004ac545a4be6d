#include "LibraryCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

// The steps that can fail live in plain functions that never throw, so the coroutines
// below hold no try blocks around their waits.
std::optional<std::string> encode(const std::vector<Track>& tracks) noexcept {
    try {
        return encodeTrackList(tracks);
    } catch (...) {
        return std::nullopt;
    }
}

void writeFile(const QString& path, const std::optional<std::string>& text) noexcept {
    if (!text) {
        return;
    }
    try {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(text->data(), static_cast<qint64>(text->size()));
            file.commit();
        }
    } catch (...) {
        // A failed write only means the next start syncs more.
    }
}

std::vector<Track> decodeHalf(const std::string& text) {
    return decodeTrackList(text);
}

} // namespace

std::vector<Track> LibraryCache::decodeOnTwoThreads(std::string_view text) {
    // The file is one list of flat objects, so outside strings "},{" only stands between
    // two tracks. A split that falls inside a string leaves a half that does not parse,
    // and then the whole text is decoded in one go, which also gives the precise error.
    constexpr std::size_t kWorthSplitting = 1 << 20;
    const std::size_t split =
        text.size() < kWorthSplitting ? std::string_view::npos : text.find("},{", text.size() / 2);
    if (split == std::string_view::npos || text.front() != '[') {
        return decodeTrackList(text);
    }
    std::string first;
    first.reserve(split + 2);
    first.append(text.substr(0, split + 1)).push_back(']');
    std::string second;
    second.reserve(text.size() - split);
    second.push_back('[');
    second.append(text.substr(split + 2));
    QFuture<std::vector<Track>> front = QtConcurrent::run(decodeHalf, std::move(first));
    std::vector<Track> back;
    try {
        back = decodeTrackList(second);
        // Runs the half here when no worker is free to take it.
        std::vector<Track> tracks = front.result();
        tracks.reserve(tracks.size() + back.size());
        std::move(back.begin(), back.end(), std::back_inserter(tracks));
        return tracks;
    } catch (...) {
    }
    try {
        front.waitForFinished(); // rethrows the other half's failure, if any
    } catch (...) {
    }
    return decodeTrackList(text);
}

namespace {

std::vector<Track> readFile(const QString& path) noexcept {
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QByteArray text = file.readAll();
        if (text.isEmpty()) {
            return {};
        }
        return LibraryCache::decodeOnTwoThreads(
            std::string_view(text.constData(), static_cast<size_t>(text.size())));
    } catch (...) {
        return {};
    }
}

} // namespace

LibraryCache::LibraryCache(QString filePath) : m_path(std::move(filePath)) {}

QString LibraryCache::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') +
           QLatin1String(kFileName);
}

QCoro::Task<> LibraryCache::save(std::vector<Track> tracks) const {
    const QString path = m_path;
    std::optional<std::string> text;
    if (tracks.size() < kBackgroundThreshold) {
        text = encode(tracks);
    } else {
        // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
        QFuture<std::optional<std::string>> encoded =
            QtConcurrent::run([tracks = std::move(tracks)] { return encode(tracks); });
        text = co_await encoded;
    }
    writeFile(path, text);
}

QCoro::Task<std::vector<Track>> LibraryCache::load() const {
    const QString path = m_path;
    QFuture<std::vector<Track>> reading = QtConcurrent::run([path] { return readFile(path); });
    std::vector<Track> tracks = co_await reading;
    co_return tracks;
}

void LibraryCache::clear() const {
    QFile::remove(m_path);
}
