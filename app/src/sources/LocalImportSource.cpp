/*
 * Brings media files from the user's disk into the app's library folder and finds them there
 * again. Each import copies a file under a fresh UUID plus its original extension, reads its tags
 * on a worker (for video only the duration, and copies its subtitle sidecars), and returns a Track
 * whose id, remote id and file stem are that UUID. Folder scans do the same after listing the
 * whole tree on a worker. Discovery, path repair and the resolveLibraryFilePath lookups rely on
 * that naming to map a file stem back to a track. listLocalChildren and mediaFilesIn browse the
 * user's folders without copying anything.
 */
#include "LocalImportSource.h"

#include "core/Errors.h"
#include "core/FileCopy.h"
#include "core/FilePaths.h"
#include "library/MediaFilter.h"
#include "models/SourceTypes.h"
#include "platform/FileDialogs.h"
#include "sources/MediaMetadataReader.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

namespace {

// Turns ["mp3", "flac"] into ".mp3, .flac" for the supported-formats text.
QString joined(const QStringList& list) {
    QStringList parts;
    for (const QString& ext : list) {
        parts << QLatin1Char('.') + ext;
    }
    return parts.join(QStringLiteral(", "));
}

// The extension of a file name with its dot and its letter case ("Song.MP3" → ".MP3").
QString dottedExtension(const QString& name) {
    const QString base = QFileInfo(name).fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // dot <= 0 covers both no dot and a leading dot, so "README" and ".hidden" have no extension.
    return dot <= 0 ? QString() : base.mid(dot);
}

QString stemOf(const QString& name) {
    const QString base = QFileInfo(name).fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // ".hidden" keeps its whole name as the stem, since a leading dot starts no extension.
    return dot <= 0 ? base : base.left(dot);
}

// A plain streamed copy. QFile::copy goes through a temporary file and a rename per
// copy, which costs a folder of small files several times the copying itself.
// The track of an on-device file: its id is also its file stem and its remote id.
Track trackOfFile(const QString& id, const QString& name, const QString& path, qint64 length,
                  const MediaTags& tags, bool video, std::optional<Timestamp> updatedAt) {
    // updatedAt stays unset for a fresh import; discovery passes the current time.
    TrackFields f;
    f.id = id;
    f.remoteId = id;
    f.sourceType = SourceType::localImport;
    f.title = tags.title;
    f.artist = tags.artist;
    f.album = tags.album;
    f.genre = tags.genre;
    f.durationMs = tags.durationMs;
    f.artworkUrl = tags.artworkUrl;
    f.lyrics = tags.lyrics;
    f.loudness = tags.loudness;
    f.pathOrUri = path;
    // The MIME type comes from the original name; the library copy keeps that extension.
    f.mimeType = LocalImportSource::_mimeFor(name);
    f.updatedAt = updatedAt;
    f.mediaKind = video ? MediaKind::video : MediaKind::audio;
    f.fileSizeBytes = length;
    return Track(std::move(f));
}

// The subtitle files that may sit next to a video, by the extensions the subtitle
// lookup knows.
const QStringList& sidecarExtensions() {
    // Lower-case; copySidecars also tries each one upper-cased.
    static const QStringList extensions{QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass")};
    return extensions;
}

// A video's subtitles travel with it: each sidecar next to `source` ("Film.srt",
// also "Film.SRT") is copied next to `destination` under the copy's own stem, where
// the subtitle lookup looks. A sidecar that cannot be copied leaves the video
// without those subtitles, nothing more.
void copySidecars(const QString& source, const QString& destination) {
    const QFileInfo from(source);
    const QDir sourceDir = from.absoluteDir();
    const QString sourceStem = stemOf(from.fileName());
    // The copy's path without its extension, e.g. library/<uuid>.mp4 gives library/<uuid>, to
    // which ".srt" is appended.
    const QString targetStem = QDir(QFileInfo(destination).absolutePath()).filePath(stemOf(destination));
    for (const QString& extension : sidecarExtensions()) {
        // Lower case is tried first, and the break ends the search at the first sidecar that
        // exists, copied or not. So "Film.srt" wins over "Film.SRT", and the copy always gets the
        // lower-case extension.
        for (const QString& candidate : {extension, extension.toUpper()}) {
            const QString sidecar = sourceDir.filePath(sourceStem + QLatin1Char('.') + candidate);
            if (!QFileInfo(sidecar).isFile()) {
                continue;
            }
            const QString target = targetStem + QLatin1Char('.') + extension;
            if (const QString error = copyFileFast(sidecar, target); !error.isEmpty()) {
                qDebug() << "subtitles not copied with the video:" << sidecar << error;
            }
            break;
        }
    }
}

struct Imported {
    std::optional<Track> track; // none: the copy was empty
    QString error;              // set when the copy failed
};

// Copy and tags of one file; runs on a worker thread.
Imported copyAndRead(const QString& source, const QString& name, const QString& libraryDir,
                     const QString& artDir) {
    Imported out;
    // A fresh UUID per file, so two picked files with the same name do not overwrite each other in
    // the library.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString destination = QDir(libraryDir).filePath(id + dottedExtension(name));
    // A source gone since it was picked or listed is reported as an error, not as a skip.
    if (!QFileInfo::exists(source)) {
        out.error = QStringLiteral("No readable path or bytes for ") + name;
        return out;
    }
    if (const QString error = copyFileFast(source, destination); !error.isEmpty()) {
        out.error = error;
        return out;
    }
    const qint64 length = QFileInfo(destination).size();
    // An empty copy gives neither a track nor an error; callers count it as skipped.
    if (length == 0) {
        return out;
    }
    const QString fallback = stemOf(name);
    const bool video = isLibraryVideo(name);
    // Videos get no tag reading: the stem becomes the title and only the duration is probed below.
    MediaTags tags = video ? MediaTags{fallback, {}, {}, {}, {}, {}, {}}
                           : MediaMetadataReader::read(destination, fallback, id, artDir);
    if (video) {
        tags.durationMs = MediaMetadataReader::videoDurationMs(destination);
        copySidecars(source, destination);
    }
    out.track = trackOfFile(id, name, destination, length, tags, video, std::nullopt);
    return out;
}

// Copies and reads the `wanted` files on the calling worker and one more. A copy is the
// kernel moving bytes from one page cache to another on one core, so two at once take
// little more than half the time, and one file's tags are read while the other copies.
// The tracks come back in the order of `wanted`; a stop lets each worker finish the file
// it is on, so every track returned is whole.
std::vector<LocalImportSource::ScannedFile> copyAllAndRead(const QStringList& wanted,
                                                           const QString& libraryDir, const QString& artDir,
                                                           const WalkControlPtr& control) {
    // One slot per wanted file, indexed by position: each worker writes only the slots it claimed,
    // so no lock is needed and the result keeps the order of `wanted`.
    std::vector<std::optional<Track>> tracks(static_cast<size_t>(wanted.size()));
    // Shared cursor; each fetch_add hands out one index, so no file is taken by both workers.
    std::atomic<qsizetype> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&]() noexcept {
        for (;;) {
            // The stop is checked before claiming a file, so a file once begun is finished.
            if (control && control->stopped()) {
                return;
            }
            const qsizetype at = next.fetch_add(1, std::memory_order_relaxed);
            if (at >= wanted.size()) {
                return;
            }
            const QString& file = wanted[at];
            const QString name = QFileInfo(file).fileName();
            if (control) {
                control->setCurrent(name);
            }
            try {
                tracks[static_cast<size_t>(at)] = copyAndRead(file, name, libraryDir, artDir).track;
            } catch (...) {
                const std::lock_guard lock(failureLock);
                // Only the first exception is kept; a later failure of the other worker is
                // dropped.
                failure = failure ? failure : std::current_exception();
                // With the cursor at the end, the other worker's next fetch_add returns an index
                // >= size, so it returns after its current file.
                next.store(wanted.size()); // the other worker stops after its file
                return;
            }
            if (control) {
                control->done.fetch_add(1, std::memory_order_relaxed);
                // `done` counts every finished file, empty ones too; count() only the files that
                // produced a track.
                if (tracks[static_cast<size_t>(at)]) {
                    control->count();
                }
            }
        }
    };
    // Not started when the pool has no free thread: waiting then runs it here, and it
    // finds nothing left to do.
    QFuture<void> helper = QtConcurrent::run(work);
    // The calling thread works the list as well, then waits for the helper before `tracks` is
    // read, since both write into it.
    work();
    helper.waitForFinished();
    // Rethrown only after both workers have ended, so neither still touches these locals; the
    // tracks gathered so far are not returned.
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::vector<LocalImportSource::ScannedFile> files;
    // Empty files and files not reached after a stop leave an empty slot and are left out.
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i]) {
            files.push_back({wanted[static_cast<qsizetype>(i)], std::move(*tracks[i])});
        }
    }
    return files;
}

} // namespace

LocalImportSource::LocalImportSource(QString appSupportDir, FileDialogs* dialogs)
    : m_appSupportDir(std::move(appSupportDir)), m_dialogs(dialogs) {}

// mkpath also succeeds when the folder exists, so this is called before each use; it throws only
// when the folder cannot be made.
QString LocalImportSource::libraryDirectory() const {
    const QString dir = QDir(m_appSupportDir).filePath(QStringLiteral("library"));
    if (!QDir().mkpath(dir)) {
        throw std::runtime_error(("Cannot create the library directory " + dir).toStdString());
    }
    return dir;
}

QString LocalImportSource::offlineDirectory() const {
    const QString dir = QDir(m_appSupportDir).filePath(QStringLiteral("offline"));
    if (!QDir().mkpath(dir)) {
        throw std::runtime_error(("Cannot create the offline folder " + dir).toStdString());
    }
    return dir;
}

// trackId must be 1 to 128 characters of letters, digits, '_', '-' and '.', not starting with '.',
// so it can be neither ".." nor hold a separator.
std::optional<QString> LocalImportSource::offlineFileName(const QString& trackId, const QString& source) {
    static const QRegularExpression safeId(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    if (!safeId.match(trackId).hasMatch()) {
        return std::nullopt;
    }
    // The text from the last dot on: a short one is the extension (a query after it is
    // dropped); a long one is a query or a path, which names no type.
    const qsizetype dot = source.lastIndexOf(QLatin1Char('.'));
    QString ext = dot < 0 ? QStringLiteral(".mp3") : source.mid(dot);
    if (ext.size() > 5) {
        ext = QStringLiteral(".bin");
    } else {
        ext = ext.section(QLatin1Char('?'), 0, 0);
    }
    // Only a dot followed by letters and digits passes, so a short tail such as ".a/b" also
    // becomes ".bin".
    static const QRegularExpression plain(QStringLiteral("^\\.[A-Za-z0-9]*$"));
    if (!plain.match(ext).hasMatch()) {
        ext = QStringLiteral(".bin"); // never a separator or other path syntax in a file name
    }
    return trackId + ext;
}

// Goes through libraryDirectory, so the library folder is created here, but not the art folder.
QString LocalImportSource::artDirectory() const {
    return QDir(libraryDirectory()).filePath(QStringLiteral("art"));
}

QString LocalImportSource::supportedFormatsLabel() {
    return QStringLiteral("Audio: ") + joined(MediaFilter::audioExtensions()) + QStringLiteral("\nVideo: ") +
           joined(MediaFilter::videoExtensions());
}

// Looked up by MediaFilter::extension of the name; an extension outside the table gives no MIME
// type.
std::optional<QString> LocalImportSource::_mimeFor(const QString& name) {
    static const QHash<QString, QString> table = {
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("aac"), QStringLiteral("audio/mp4")},
        {QStringLiteral("flac"), QStringLiteral("audio/flac")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},
        {QStringLiteral("ogg"), QStringLiteral("audio/ogg")},
        {QStringLiteral("opus"), QStringLiteral("audio/ogg")},
        {QStringLiteral("wma"), QStringLiteral("audio/x-ms-wma")},
        {QStringLiteral("aiff"), QStringLiteral("audio/aiff")},
        {QStringLiteral("aif"), QStringLiteral("audio/aiff")},
        {QStringLiteral("ape"), QStringLiteral("audio/x-ape")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("m4v"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("webm"), QStringLiteral("video/webm")},
        {QStringLiteral("mkv"), QStringLiteral("video/x-matroska")},
        {QStringLiteral("avi"), QStringLiteral("video/x-msvideo")},
    };
    auto it = table.constFind(MediaFilter::extension(name));
    return it == table.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// A cancelled or empty pick returns no tracks without calling importFiles, which would throw on an
// empty result.
QCoro::Task<std::vector<Track>> LocalImportSource::pickMediaFiles(bool videos) {
    QCoro::Task<QStringList> picking = pickMediaPaths(videos);
    QStringList picked = co_await std::move(picking);
    if (picked.isEmpty()) {
        co_return std::vector<Track>{};
    }
    QCoro::Task<std::vector<Track>> importing = importFiles(std::move(picked), videos);
    std::vector<Track> tracks = co_await std::move(importing);
    co_return tracks;
}

QCoro::Task<QStringList> LocalImportSource::pickMediaPaths(bool videos) {
    // Audio picking also accepts videos; video picking accepts only videos.
    const QStringList allowed = videos ? MediaFilter::videoExtensions()
                                       : MediaFilter::audioExtensions() + MediaFilter::videoExtensions();
    const QString title =
        videos ? QStringLiteral("Select video files") : QStringLiteral("Select audio / video files");
    // Without a dialog service, the error lists the supported formats, as a failed dialog's does.
    if (!m_dialogs) {
        throw StateError(QStringLiteral("Could not open the file picker.\n\nSupported formats:\n") +
                         supportedFormatsLabel() +
                         QStringLiteral("\n\nDetails: no file dialog on this platform"));
    }
    QStringList picked;
    bool filtered = true;
    // If the filtered dialog throws, it is opened once more without a filter, and the extension
    // filter is applied to the picked paths afterwards.
    try {
        picked = co_await m_dialogs->openFiles(title, allowed, true);
    } catch (const std::exception& e) {
        qDebug() << "the filtered file dialog failed; opening it again without a filter:" << e.what();
        filtered = false;
    }
    // The retry sits outside the catch block because co_await is not allowed inside a handler.
    if (!filtered) {
        QString details;
        try {
            picked = co_await m_dialogs->openFiles(title, {}, true);
        } catch (const std::exception& e) {
            details = QString::fromUtf8(e.what());
        }
        if (!details.isEmpty()) {
            qDebug() << "the file dialog failed:" << details;
            throw StateError(QStringLiteral("Could not open the file picker.\n\nSupported formats:\n") +
                             supportedFormatsLabel() + QStringLiteral("\n\nDetails: ") + details);
        }
        // Files whose extension is not in `allowed` are dropped from the unfiltered pick.
        picked.removeIf([&](const QString& p) { return !allowed.contains(MediaFilter::extension(p)); });
    }
    co_return picked;
}

// Copies the wanted paths one after another, with the next copy started ahead. The first failed
// copy throws and ends the import. When no track results, it throws a message listing the formats
// and the skipped names.
QCoro::Task<std::vector<Track>> LocalImportSource::importFiles(QStringList paths, bool videos,
                                                               WalkControlPtr control, ImportReport report) {
    std::vector<Track> tracks;
    QStringList skipped;
    const int total = static_cast<int>(paths.size());
    // A path counts when it is library media and, for a video-only import, a video.
    auto wanted = [&paths, videos](int i) {
        const QString name = QFileInfo(paths[i]).fileName();
        return isLibraryMedia(name) && (!videos || isLibraryVideo(name));
    };
    // Copies `paths[i]` into the library under a fresh id and reads its tags, on a worker.
    auto startCopy = [this, &paths](int i) {
        // The folders are asked for again at each start, so a folder removed during an import is
        // recreated, or the start throws.
        const QString libraryDir = libraryDirectory();
        const QString artDir = artDirectory();
        const QString source = paths[i];
        // Source and folders are captured by value, as the worker runs on after this lambda
        // returns.
        return QtConcurrent::run([source, libraryDir, artDir] {
            return copyAndRead(source, QFileInfo(source).fileName(), libraryDir, artDir);
        });
    };
    // While one file's copy finishes, the next media file's has already begun: two
    // copies at a time, as in a folder scan, each file still reported before it is used.
    int aheadIndex = -1;
    QFuture<Imported> ahead;
    for (int i = 0; i < total; ++i) {
        // Stopped between files: every copy made so far is whole and kept.
        if (control && control->stopped()) {
            // A copy already begun ahead is awaited so it is not left running, and its track is
            // kept.
            if (aheadIndex >= 0) {
                Imported begun = co_await ahead;
                if (begun.track) {
                    tracks.push_back(std::move(*begun.track));
                }
            }
            co_return tracks;
        }
        const QString& path = paths[i];
        const QString name = QFileInfo(path).fileName();
        // Called before the file is handled, with its index; the final call after the loop passes
        // total.
        if (report) {
            report(i, total, name);
        }
        // count() is called for every path, skipped ones included, before any copy.
        if (control) {
            control->count();
        }
        if (!wanted(i)) {
            skipped << name;
            continue;
        }
        // Only the first wanted file starts its copy here; each later one was begun as the
        // look-ahead of the one before.
        QFuture<Imported> current = aheadIndex == i ? ahead : startCopy(i);
        aheadIndex = -1;
        // Starts the next wanted file's copy before awaiting this one, so at most two copies run
        // at once.
        for (int next = i + 1; next < total && !(control && control->stopped()); ++next) {
            if (wanted(next)) {
                aheadIndex = next;
                ahead = startCopy(next);
                break;
            }
        }
        Imported imported = co_await current;
        // A failed copy ends the whole import with an error naming the file; the tracks gathered
        // so far are not returned.
        if (!imported.error.isEmpty()) {
            qDebug() << "Copy failed for" << name << ":" << imported.error;
            throw StateError(QStringLiteral("Could not copy \"") + name +
                             QStringLiteral("\" into the app library: ") + imported.error);
        }
        // An empty file is reported as skipped.
        if (!imported.track) {
            skipped << name;
            continue;
        }
        tracks.push_back(std::move(*imported.track));
    }
    // Final progress call: total of total, with no name.
    if (report) {
        report(total, total, QString());
    }
    // Also reached when every path was skipped, so the message names them.
    if (tracks.empty()) {
        QString message = QStringLiteral("No supported files were selected.\n\nSupported formats:\n") +
                          supportedFormatsLabel();
        if (!skipped.isEmpty()) {
            message += QStringLiteral("\n\nSkipped: ") + skipped.join(QStringLiteral(", "));
        }
        throw StateError(message);
    }
    co_return tracks;
}

// No dialog service gives no folder rather than an error, unlike the file picker.
QCoro::Task<std::optional<QString>> LocalImportSource::chooseDirectory() {
    if (!m_dialogs) {
        co_return std::nullopt;
    }
    co_return co_await m_dialogs->chooseDirectory(QStringLiteral("Choose a folder to link"));
}

// Nothing is skipped, so every media file under the folder is copied in.
QCoro::Task<std::vector<Track>> LocalImportSource::scanFolderAt(QString path) {
    std::vector<ScannedFile> files = co_await scanNewFilesAt(std::move(path), {});
    std::vector<Track> tracks;
    tracks.reserve(files.size());
    for (ScannedFile& file : files) {
        tracks.push_back(std::move(file.track));
    }
    co_return tracks;
}

QCoro::Task<std::vector<LocalImportSource::ScannedFile>>
LocalImportSource::scanNewFilesAt(QString path, QSet<QString> skipSources, WalkControlPtr control) {
    // A path that is no folder, or no longer exists, gives no files rather than an error.
    if (!QFileInfo(path).isDir()) {
        co_return std::vector<ScannedFile>{};
    }
    // Resolved on the calling thread, so a folder that cannot be created throws before any worker
    // starts.
    const QString libraryDir = libraryDirectory();
    const QString artDir = artDirectory();
    // One worker job lists the folder, then copies its new media files, so a large folder
    // neither blocks the UI thread nor pays a round trip per file, and the owner knows how
    // far it is.
    QFuture<std::vector<ScannedFile>> work = QtConcurrent::run([path, libraryDir, artDir, skipSources,
                                                                control] {
        QStringList wanted;
        // Hidden files are included, symlinked entries are not listed, and subfolders are
        // descended.
        QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // A stop during listing returns nothing at all, not the files listed so far.
            if (control && control->stopped()) {
                return std::vector<ScannedFile>{};
            }
            const QString file = it.next();
            // skipSources is compared with the path exactly as the iterator gives it.
            if (isLibraryMedia(QFileInfo(file).fileName()) && !skipSources.contains(file)) {
                wanted << file;
            }
        }
        if (control) {
            // total is set only once listing is done; progress before that has no total.
            control->total = static_cast<int>(wanted.size());
        }
        return copyAllAndRead(wanted, libraryDir, artDir, control);
    });
    std::vector<ScannedFile> files = co_await work;
    co_return files;
}

namespace {

// Adopts media files at the top of the library folder as tracks. A file is passed over when its
// stem is empty, is "vadeda_ruruviv", is a known id or is shorter than 8 characters, or when the
// file is empty. So "song.mp3" is passed over, while a 36-character UUID stem passes.
std::vector<Track> discover(const QString& dir, const QSet<QString>& knownIds) {
    std::vector<Track> found;
    const QString artDir = QDir(dir).filePath(QStringLiteral("art"));
    // Only files at the top level are read, in name order; the art subfolder is not entered.
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files, QDir::Name)) {
        const QString name = info.fileName();
        const QString stem = stemOf(name);
        if (!isLibraryMedia(name) || stem.isEmpty() || stem == QLatin1String("vadeda_ruruviv") ||
            knownIds.contains(stem) || stem.size() < 8 || info.size() < 1) {
            continue;
        }
        const bool video = MediaFilter::isVideoExtension(MediaFilter::extension(name));
        const QString path = info.filePath();
        MediaTags tags = video ? MediaTags{stem, {}, {}, {}, {}, {}, {}}
                               : MediaMetadataReader::read(path, stem, stem, artDir);
        if (video) {
            tags.durationMs = MediaMetadataReader::videoDurationMs(path);
        }
        // A title of only spaces also falls back to the stem.
        tags.title = tags.title.trimmed();
        if (tags.title.isEmpty()) {
            tags.title = stem;
        }
        // The stem becomes the track id, and updatedAt is the time of discovery.
        found.push_back(trackOfFile(stem, name, path, info.size(), tags, video, nowUtc()));
    }
    return found;
}

} // namespace

// The folder is not created here; when it is absent there is nothing to find. The listing runs on
// a worker.
QCoro::Task<std::vector<Track>> LocalImportSource::discoverCopiedLibraryFiles(QSet<QString> knownIds) {
    const QString dir = QDir(m_appSupportDir).filePath(QStringLiteral("library"));
    if (!QFileInfo(dir).isDir()) {
        co_return std::vector<Track>{};
    }
    QFuture<std::vector<Track>> work = QtConcurrent::run([dir, knownIds] { return discover(dir, knownIds); });
    std::vector<Track> found = co_await work;
    co_return found;
}

// Keeps local tracks pointing at files that exist. A path that still works is only normalised, and
// a missing one is replaced by the library file whose stem equals the track id. When nothing
// changed, the input vector itself is returned.
QCoro::Task<std::vector<Track>> LocalImportSource::repairLocalPaths(std::vector<Track> tracks) {
    const QString dir = QDir(m_appSupportDir).filePath(QStringLiteral("library"));
    if (!QFileInfo(dir).isDir()) {
        co_return tracks;
    }
    QHash<QString, QString> byStem;
    // When two files share a stem, the later entry in the listing replaces the earlier.
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files)) {
        const QString stem = stemOf(info.fileName());
        if (!stem.isEmpty() && stem != QLatin1String("vadeda_ruruviv")) {
            byStem.insert(stem, info.filePath());
        }
    }
    if (byStem.isEmpty()) {
        co_return tracks;
    }
    bool changed = false;
    std::vector<Track> out;
    out.reserve(tracks.size());
    for (const Track& t : tracks) {
        if (!t.isLocal()) {
            out.push_back(t);
            continue;
        }
        // localPath is tested when it is set and non-empty; otherwise pathOrUri is.
        const std::optional<QString> candidate =
            t.localPath() && !t.localPath()->isEmpty() ? t.localPath() : t.pathOrUri();
        if (localFileExists(candidate)) {
            // If normalising yields nothing, the stored text is kept, so the comparison below sees
            // no change.
            const QString normalised =
                normalizeFilesystemPath(t.pathOrUri()).value_or(t.pathOrUri().value_or(QString()));
            if (t.pathOrUri() != normalised) {
                out.push_back(t.copyWith({.pathOrUri = normalised}));
                changed = true;
                continue;
            }
        } else if (auto it = byStem.constFind(t.id()); it != byStem.constEnd()) {
            out.push_back(t.copyWith({.pathOrUri = *it}));
            changed = true;
            continue;
        }
        out.push_back(t);
    }
    co_return changed ? out : tracks;
}

namespace {

// The names a track's library copy may have: its id, its remote id, and the file part
// of a linked folder's id. Names that could leave the library folder are left out.
QStringList libraryCopyNames(const Track& track) {
    // Order matters: id, then remote id, then the names taken from folder ids; the resolvers try
    // them in this order.
    QStringList candidates;
    auto add = [&](const QString& c) {
        if (!c.isEmpty() && !candidates.contains(c)) {
            candidates << c;
        }
    };
    add(track.id());
    add(track.remoteId());
    // Iterates a copy because add appends to `candidates`. For "folder:abc:x:y" the parts after
    // the second colon give "x:y"; for "folder:abc:Music/a.mp3" they give "Music/a.mp3", which the
    // filter below drops.
    for (const QString& base : QStringList(candidates)) {
        const QStringList parts = base.split(QLatin1Char(':'));
        if (base.startsWith(QLatin1String("folder:")) && parts.size() >= 3) {
            add(parts.mid(2).join(QLatin1Char(':')));
        }
    }
    // An id that could leave the library directory never becomes a path.
    candidates.removeIf([](const QString& c) {
        return c.contains(QLatin1Char('/')) || c.contains(QLatin1Char('\\')) || c == QLatin1String("..");
    });
    return candidates;
}

} // namespace

// First each name with the track's own extension, then any file whose stem matches a name, the
// first in name order.
std::optional<QString> LocalImportSource::resolveLibraryFilePath(const Track& track) const {
    const QString dir = QDir(m_appSupportDir).filePath(QStringLiteral("library"));
    if (!QFileInfo(dir).isDir()) {
        return std::nullopt;
    }
    const QStringList candidates = libraryCopyNames(track);
    const QString ext = extensionForTrack(track);
    for (const QString& c : candidates) {
        const QString path = QDir(dir).filePath(c + ext);
        if (QFileInfo(path).isFile()) {
            return path;
        }
    }
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files, QDir::Name)) {
        if (candidates.contains(stemOf(info.fileName()))) {
            return info.filePath();
        }
    }
    return std::nullopt;
}

void LocalImportSource::removeLibraryCopy(const Track& track) const {
    if (!SourceType::isDeviceLocal(track.sourceType())) {
        return;
    }
    // May create the library folder or throw. Each of the three candidates is deleted only when
    // FilePaths::fileInsideFolder yields a path for it within that folder; failed removals are
    // ignored.
    const QString library = libraryDirectory();
    for (const std::optional<QString>& candidate :
         {track.pathOrUri(), track.localPath(), resolveLibraryFilePath(track)}) {
        if (const std::optional<QString> copy = FilePaths::fileInsideFolder(candidate, library)) {
            QFile::remove(*copy);
        }
    }
}

// Maps each stem to all its files, so several extensions of one stem are all kept, in name order;
// a missing folder gives an empty index and is not created.
LocalImportSource::LibraryFileIndex LocalImportSource::libraryFileIndex() const {
    LibraryFileIndex index;
    const QString dir = QDir(m_appSupportDir).filePath(QStringLiteral("library"));
    // In name order, as a single look-up meets them.
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files, QDir::Name)) {
        index[stemOf(info.fileName())].append(info.filePath());
    }
    return index;
}

// Gives the same answer as the other overload, but from a prebuilt index, so resolving many tracks
// lists the folder only once.
std::optional<QString> LocalImportSource::resolveLibraryFilePath(const Track& track,
                                                                 const LibraryFileIndex& index) const {
    const QStringList candidates = libraryCopyNames(track);
    const QDir dir(QDir(m_appSupportDir).filePath(QStringLiteral("library")));
    const QString ext = extensionForTrack(track);
    // The copy with the track's own extension first, as a single look-up finds it.
    for (const QString& c : candidates) {
        const QString exact = dir.filePath(c + ext);
        // The whole path is compared, so only the file with the track's own extension matches
        // here.
        if (index.value(c).contains(exact)) {
            return exact;
        }
    }
    for (const QString& c : candidates) {
        if (const auto it = index.constFind(c); it != index.constEnd() && !it->isEmpty()) {
            // Otherwise the first file of the first candidate stem that has any.
            return it->front();
        }
    }
    return std::nullopt;
}

// Example: "/m/a.flac?x" gives ".flac". Without a 2-to-5-character extension the MIME rules
// decide, e.g. "audio/mpeg" gives ".mp3". With neither, videos get ".mp4" and audio ".mp3".
QString LocalImportSource::extensionForTrack(const Track& track) {
    if (track.pathOrUri() && !track.pathOrUri()->isEmpty()) {
        const QString beforeQuery = track.pathOrUri()->section(QLatin1Char('?'), 0, 0);
        const QString ext = dottedExtension(beforeQuery);
        if (ext.size() >= 2 && ext.size() <= 5) {
            return ext;
        }
    }
    const QString mime = track.mimeType().value_or(QString()).toLower();
    const std::pair<const char*, const char*> rules[] = {
        {"mpeg", ".mp3"},  {"mp3", ".mp3"}, {"mp4", ".m4a"}, {"m4a", ".m4a"},
        {"flac", ".flac"}, {"wav", ".wav"}, {"ogg", ".ogg"}, {"aac", ".aac"},
    };
    // The first needle found anywhere in the lower-cased MIME type decides, in the order listed.
    for (const auto& [needle, ext] : rules) {
        if (mime.contains(QLatin1String(needle))) {
            return QLatin1String(ext);
        }
    }
    return track.isVideo() ? QStringLiteral(".mp4") : QStringLiteral(".mp3");
}

std::optional<QString> LocalImportSource::normalizeFilesystemPath(const std::optional<QString>& text) {
    return FilePaths::normalizeFilesystemPath(text);
}

bool LocalImportSource::localFileExists(const std::optional<QString>& text) {
    return FilePaths::localFileExists(text);
}

// Collects up to kMaxOpenedFiles media entries. Folders are walked at most kMaxFolderDepth levels
// below the given one, and media files are taken directly. Paths that do not exist are added to
// nothingThere when it is given.
std::vector<FolderEntry> LocalImportSource::mediaFilesIn(const QStringList& paths,
                                                         QStringList* nothingThere) {
    std::vector<FolderEntry> out;
    // A folder's own files first, then its folders, each in name order; links and
    // folders met twice are walked once.
    QSet<QString> walked;
    const std::function<void(const QString&, int)> walk = [&](const QString& dir, int depth) {
        // Keyed by canonical path, so a symlink and its target, or two spellings of one folder,
        // are walked once, which also ends link loops.
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        if (depth > kMaxFolderDepth || walked.contains(canonical)) {
            return;
        }
        walked.insert(canonical);
        std::vector<FolderEntry> folders;
        for (FolderEntry& entry : listLocalChildren(dir)) {
            // Once the cap is reached, this folder's subfolders are not visited either.
            if (out.size() >= kMaxOpenedFiles) {
                return;
            }
            if (entry.isFolder) {
                folders.push_back(std::move(entry));
            } else {
                out.push_back(std::move(entry));
            }
        }
        for (const FolderEntry& folder : folders) {
            // Subfolders are walked only after all of this folder's files were added: files before
            // folders at each level.
            walk(folder.id, depth + 1);
        }
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            walk(info.absoluteFilePath(), 0);
        } else if (info.isFile() && isLibraryMedia(info.fileName()) && out.size() < kMaxOpenedFiles) {
            const QString name = info.fileName();
            out.push_back({name, false, info.absoluteFilePath(), std::nullopt, SourceType::localImport,
                           isLibraryVideo(name) ? MediaKind::video : MediaKind::audio, info.size()});
        } else if (!info.exists() && nothingThere) {
            *nothingThere << path;
        }
    }
    return out;
}

// Names starting with '.' are dropped even though Hidden is listed. Folders are kept whatever they
// hold; files only when they are library media and not empty.
std::vector<FolderEntry> LocalImportSource::listLocalChildren(const QString& path) {
    std::vector<FolderEntry> folders;
    std::vector<FolderEntry> files;
    if (!QFileInfo(path).isDir()) {
        return {};
    }
    for (const QFileInfo& info :
         QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString name = info.fileName();
        if (name.startsWith(QLatin1Char('.'))) {
            continue;
        }
        if (info.isDir()) {
            folders.push_back({name, true, info.filePath(), std::nullopt, SourceType::localImport,
                               std::nullopt, std::nullopt});
        } else if (info.isFile() && isLibraryMedia(name) && info.size() >= 1) {
            files.push_back({name, false, info.filePath(), std::nullopt, SourceType::localImport,
                             isLibraryVideo(name) ? MediaKind::video : MediaKind::audio, info.size()});
        }
    }
    auto byName = [](const FolderEntry& a, const FolderEntry& b) {
        // Case-insensitive through lower-casing, so "beta" sorts before "Gamma".
        return a.name.toLower() < b.name.toLower();
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Folders first, then files, each group in name order.
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

// Builds a complete WAV file in memory: a 44-byte header and 8000 sample bytes, 8044 in all.
QByteArray LocalImportSource::_silenceWav() {
    QByteArray wav;
    // Little-endian, as RIFF stores its integers.
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i) {
            wav.append(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    };
    auto u16 = [&](quint16 v) {
        wav.append(static_cast<char>(v & 0xff));
        wav.append(static_cast<char>(v >> 8));
    };
    // 8036 is the total of 8044 less the 8 bytes of "RIFF" and this size field.
    wav.append("RIFF");
    u32(8036);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(8000);
    u16(1);
    u16(8);
    wav.append("data");
    u32(8000);
    // Every sample byte is 128, the midpoint of unsigned 8-bit PCM, so the file plays as silence.
    wav.append(QByteArray(8000, static_cast<char>(128)));
    return wav;
}

// The file is written once and reused. The track is rebuilt on every call with the same fixed ids,
// so repeated calls describe the same track.
QCoro::Task<Track> LocalImportSource::ensureDemoTrack() {
    const QString path = QDir(libraryDirectory()).filePath(QLatin1String(kWelcomeFile));
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        // A short write counts as failure: exactly the 8044 bytes of _silenceWav must be written.
        if (!file.open(QIODevice::WriteOnly) || file.write(_silenceWav()) != 8044 || !file.flush()) {
            throw std::runtime_error(("Cannot write " + path + ": " + file.errorString()).toStdString());
        }
    }
    TrackFields f;
    f.id = QLatin1String(kWelcomeTrackId);
    f.sourceType = SourceType::localImport;
    f.remoteId = QLatin1String(kWelcomeRemoteId);
    f.title = QStringLiteral("Welcome to Rizazo Dedod Oruzor");
    f.artist = QStringLiteral("Rivovad");
    f.album = QStringLiteral("Getting Started");
    // 1000 ms matches the 8000 one-byte samples at 8000 per second written in the header.
    f.durationMs = 1000;
    f.pathOrUri = path;
    f.mimeType = QStringLiteral("audio/wav");
    f.mediaKind = MediaKind::audio;
    f.fileSizeBytes = QFileInfo(path).size();
    co_return Track(std::move(f));
}
