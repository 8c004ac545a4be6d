#include "LibraryCache.h"

#include "core/ErrorReporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <atomic>
#include <mutex>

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

// Writes the text beside the old file and renames it over; the reason when that fails.
std::optional<QString> writeFile(const QString& path, const std::string& text) noexcept {
    try {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            return QStringLiteral("cannot create the folder");
        }
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return file.errorString();
        }
        if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
        if (!file.commit()) {
            return file.errorString();
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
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
        // A half that does not parse (the split fell inside a string): the whole text
        // is decoded below, which gives the precise error.
    }
    try {
        front.waitForFinished(); // rethrows the other half's failure, if any
    } catch (...) {
        // Waited for only so the worker is done with its half; the decode below reports.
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

// Saves of one cache, in the order they were asked for. A save writes only while it is
// still the newest request: a slow encode of an older list can never land after a newer
// list or after the file was cleared (a sign-out), whatever order the workers finish in.
struct LibraryCache::Writes {
    std::mutex fileMutex; // one write or removal of the file at a time
    std::atomic<quint64> newest{0};
};

namespace {

void writeIfNewest(LibraryCache::Writes& writes, quint64 ticket, const QString& path,
                   const std::optional<std::string>& text) noexcept {
    if (!text) {
        ErrorReporter::captureText(QStringLiteral("LibraryCacheError"),
                                   QStringLiteral("The library could not be encoded for its cache file"),
                                   StackTrace::current(), QStringLiteral("libraryCache"));
        return;
    }
    std::lock_guard<std::mutex> lock(writes.fileMutex);
    if (ticket != writes.newest.load()) {
        return; // a newer save or a clear was asked for meanwhile
    }
    if (const std::optional<QString> reason = writeFile(path, *text)) {
        // The next start then shows an older library until the sync; worth knowing about.
        ErrorReporter::captureText(
            QStringLiteral("LibraryCacheError"),
            QStringLiteral("The library cache %1 could not be written: %2").arg(path, *reason),
            StackTrace::current(), QStringLiteral("libraryCache"));
    }
}

} // namespace

LibraryCache::LibraryCache(QString filePath)
    : m_path(std::move(filePath)), m_writes(std::make_shared<Writes>()) {}

QString LibraryCache::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') +
           QLatin1String(kFileName);
}

QCoro::Task<> LibraryCache::save(std::vector<Track> tracks) const {
    const quint64 ticket = ++m_writes->newest;
    std::shared_ptr<Writes> writes = m_writes;
    const QString path = m_path;
    std::optional<std::string> text;
    if (tracks.size() < kBackgroundThreshold) {
        text = encode(tracks);
        tracks.clear();
    }
    // The file is written on a worker too: a slow disk never holds up the window.
    // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
    QFuture<void> writing = QtConcurrent::run(
        [writes, ticket, path, tracks = std::move(tracks), text = std::move(text)]() mutable {
            if (!text) {
                text = encode(tracks);
            }
            writeIfNewest(*writes, ticket, path, text);
        });
    co_await writing;
}

QCoro::Task<std::vector<Track>> LibraryCache::load() const {
    const QString path = m_path;
    QFuture<std::vector<Track>> reading = QtConcurrent::run([path] { return readFile(path); });
    std::vector<Track> tracks = co_await reading;
    co_return tracks;
}

void LibraryCache::clear() const {
    std::lock_guard<std::mutex> lock(m_writes->fileMutex);
    ++m_writes->newest; // saves still on their way are older than this
    QFile::remove(m_path);
}
