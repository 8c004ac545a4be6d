#include "LibraryCache.h"

#include "core/ErrorReporter.h"
#include "models/JsonFields.h"
#include "models/TrackListDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <functional>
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

// Where a text of track objects is read from: a string in memory, or the cache file
// read piece by piece, so that a large library never sits in memory twice (as text and
// as tracks).
class TextSource {
public:
    virtual ~TextSource() = default;
    virtual qint64 size() const = 0;
    // Hands [from, to) to `sink` in pieces; false when reading failed or the sink stopped.
    virtual bool read(qint64 from, qint64 to, const std::function<bool(std::string_view)>& sink) const = 0;
};

class MemorySource : public TextSource {
public:
    explicit MemorySource(std::string_view text) : m_text(text) {}
    qint64 size() const override { return static_cast<qint64>(m_text.size()); }
    bool read(qint64 from, qint64 to, const std::function<bool(std::string_view)>& sink) const override {
        return sink(m_text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
    }

private:
    std::string_view m_text;
};

// The file is opened once, so both halves come from the same file even when a save
// renames a new one over it meanwhile; the two readers take turns at it, a piece each.
class FileSource : public TextSource {
public:
    explicit FileSource(const QString& path) : m_file(path) {
        if (!m_file.open(QIODevice::ReadOnly)) {
            throw RecordFormatError("Track list: the file could not be opened");
        }
        m_size = m_file.size();
    }
    qint64 size() const override { return m_size; }
    bool read(qint64 from, qint64 to, const std::function<bool(std::string_view)>& sink) const override {
        constexpr qint64 kPiece = 1 << 20;
        std::string buffer(static_cast<size_t>(std::clamp<qint64>(to - from, 1, kPiece)), '\0');
        for (qint64 at = from; at < to;) {
            qint64 got = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                got = m_file.seek(at) ? m_file.read(buffer.data(), std::min<qint64>(kPiece, to - at)) : -1;
            }
            if (got <= 0) {
                return false; // shorter than it was: the caller falls back to the whole file
            }
            if (!sink(std::string_view(buffer.data(), static_cast<size_t>(got)))) {
                return false;
            }
            at += got;
        }
        return true;
    }

private:
    mutable QFile m_file;
    mutable std::mutex m_mutex;
    qint64 m_size = 0;
};

// Decodes [from, to) of the source as a list, with the brackets it lacks added;
// nothing when the stream cannot take it.
std::optional<std::vector<Track>> decodeRange(const TextSource& source, qint64 from, qint64 to, bool open,
                                              bool close) {
    TrackListDecoder decoder;
    if (open && !decoder.write("[")) {
        return std::nullopt;
    }
    if (!source.read(from, to, [&decoder](std::string_view piece) { return decoder.write(piece); })) {
        return std::nullopt;
    }
    if (close && !decoder.write("]")) {
        return std::nullopt;
    }
    return decoder.finish();
}

// Where the list can be cut in two near its middle: the first "},{" after the middle.
// Outside strings "},{" only stands between two tracks; a cut inside a string leaves
// halves that do not decode, and the caller then decodes the whole text.
std::optional<qint64> splitPoint(const TextSource& source) {
    constexpr qint64 kWorthSplitting = 1 << 20;
    constexpr qint64 kLookAhead = 1 << 16;
    const qint64 size = source.size();
    if (size < kWorthSplitting) {
        return std::nullopt;
    }
    std::string head;
    source.read(0, 1, [&head](std::string_view piece) {
        head.append(piece);
        return true;
    });
    if (head != "[") {
        return std::nullopt;
    }
    const qint64 middle = size / 2;
    std::string window;
    source.read(middle, std::min(size, middle + kLookAhead), [&window](std::string_view piece) {
        window.append(piece);
        return true;
    });
    const size_t at = window.find("},{");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return middle + static_cast<qint64>(at);
}

// The whole text as one string, for the document decoder's precise answer.
std::string wholeText(const TextSource& source) {
    std::string text;
    text.reserve(static_cast<size_t>(source.size()));
    if (!source.read(0, source.size(), [&text](std::string_view piece) {
            text.append(piece);
            return true;
        })) {
        throw RecordFormatError("Track list: the text could not be read");
    }
    return text;
}

std::vector<Track> decodeSource(const TextSource& source) {
    if (const std::optional<qint64> split = splitPoint(source)) {
        // "[ ... }" and "{ ... ]" around the comma: two lists, decoded side by side.
        QFuture<std::optional<std::vector<Track>>> front =
            QtConcurrent::run([&source, split] { return decodeRange(source, 0, *split + 1, false, true); });
        std::optional<std::vector<Track>> back;
        try {
            back = decodeRange(source, *split + 2, source.size(), true, false);
        } catch (...) {
            front.waitForFinished(); // the worker reads `source`, which ends with this call
            throw;
        }
        // Runs the half here when no worker is free to take it.
        std::optional<std::vector<Track>> tracks = front.result();
        if (tracks && back) {
            tracks->reserve(tracks->size() + back->size());
            std::move(back->begin(), back->end(), std::back_inserter(*tracks));
            return std::move(*tracks);
        }
    } else if (std::optional<std::vector<Track>> tracks =
                   decodeRange(source, 0, source.size(), false, false)) {
        return std::move(*tracks);
    }
    // The stream could not take it: the document decoder takes what it can or says why.
    return decodeTrackList(wholeText(source));
}

} // namespace

std::vector<Track> LibraryCache::decodeOnTwoThreads(std::string_view text) {
    return decodeSource(MemorySource(text));
}

namespace {

std::vector<Track> readFile(const QString& path) noexcept {
    try {
        if (!QFileInfo::exists(path)) {
            return {};
        }
        return decodeSource(FileSource(path));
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
