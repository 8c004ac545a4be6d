// Files handed to the program from outside the window: opened from the desktop or the
// command line (played as they are) or dropped and given to import (copied in).

#include "state/AppState.h"

#include "core/Errors.h"
#include "models/SourceTypes.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <QFileInfo>

#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

#include <qcoro/qcorofuture.h>

namespace {

// Turns paths handed in from outside the window into media: a worker thread lists the media files
// under them and collects the paths that held nothing, then openPaths plays the first file found
// with the rest as its list, enqueuePaths adds them to the queue, and importPaths copies them in
// through importWithProgress. The three path requests each hand a named std::function to _run.
// importWithProgress records its run in m_importRun and m_importProgress; progress reports and the
// final cleanup act only while that run is still the recorded one, and cancelImport sets the stop
// flag on it.
struct Listing {
    std::vector<FolderEntry> files;
    QStringList nothingThere;
};

// Folders can be large and on slow disks: they are walked off the UI thread.
QFuture<Listing> listMedia(const QStringList& paths) {
    // The lambda captures paths by value, so the worker thread owns its own copy; mediaFilesIn
    // fills nothingThere through the pointer.
    return QtConcurrent::run([paths] {
        Listing listing;
        listing.files = LocalImportSource::mediaFilesIn(paths, &listing.nothingThere);
        return listing;
    });
}

// Only the last path component is kept: "/a/b.mp3" and "/c/d" give "b.mp3, d"; an empty list gives
// an empty string.
QString names(const QStringList& paths) {
    QStringList out;
    for (const QString& path : paths) {
        out << QFileInfo(path).fileName();
    }
    return out.join(QStringLiteral(", "));
}

// The media that `paths` name, or an error that says there is nothing to play there.
QCoro::Task<Listing> playableIn(QStringList paths) {
    QFuture<Listing> work = listMedia(paths);
    Listing listing = co_await work;
    // Throwing here means every caller of playableIn gets at least one file, so files.front()
    // below cannot run on an empty vector.
    if (listing.files.empty()) {
        throw std::runtime_error((QStringLiteral("Nothing to play in ") + names(paths)).toStdString());
    }
    co_return listing;
}

} // namespace

QCoro::Task<> AppState::openPaths(QStringList paths) {
    // An empty request does nothing and sets no status.
    if (paths.isEmpty()) {
        co_return;
    }
    const std::function<QCoro::Task<>()> action = [this, paths]() -> QCoro::Task<> {
        QCoro::Task<Listing> listed = playableIn(paths);
        const Listing listing = co_await std::move(listed);
        // Missing paths are only reported; the files that were found still play.
        if (!listing.nothingThere.isEmpty()) {
            setStatus(QStringLiteral("Not found: ") + names(listing.nothingThere));
        }
        co_await playFolderEntry(listing.files.front(), listing.files);
    };
    co_await _run(action);
}

QCoro::Task<> AppState::importPaths(QStringList paths) {
    if (paths.isEmpty()) {
        co_return;
    }
    const std::function<QCoro::Task<>()> action = [this, paths]() -> QCoro::Task<> {
        QFuture<Listing> work = listMedia(paths);
        const Listing listing = co_await work;
        QStringList files;
        for (const FolderEntry& entry : listing.files) {
            files << entry.id;
        }
        // An error that paths were missing takes precedence over the unsupported-formats error,
        // which is raised only when no path was missing.
        if (files.isEmpty() && !listing.nothingThere.isEmpty()) {
            throw std::runtime_error(
                (QStringLiteral("Not found: ") + names(listing.nothingThere)).toStdString());
        }
        if (files.isEmpty()) {
            throw StateError(QStringLiteral("No supported files were selected.\n\nSupported formats:\n") +
                             LocalImportSource::supportedFormatsLabel());
        }
        // Every listed file is offered for import, videos and audio alike (videosOnly is false).
        QCoro::Task<> importing = importWithProgress(std::move(files), false, listing.nothingThere);
        co_await std::move(importing);
    };
    co_await _run(action);
}

QCoro::Task<> AppState::importWithProgress(QStringList files, bool videosOnly, QStringList nothingThere) {
    const auto control = std::make_shared<WalkControl>();
    const int asked = static_cast<int>(files.size());
    // Replacing the recorded run makes reports from an earlier run stop updating, since each
    // report compares against its own control.
    m_importRun = control;
    m_importProgress = ImportProgress{0, asked, QString(), false};
    notify();
    // The guarded pointer lets both the report callback and the code after the await notice that
    // this state was destroyed meanwhile.
    const QPointer<AppState> self(this);
    const LocalImportSource::ImportReport report = [self, control](int done, int total,
                                                                   const QString& current) {
        if (!self || self->m_importRun != control || !self->m_importProgress) {
            return;
        }
        self->m_importProgress->done = done;
        self->m_importProgress->total = total;
        self->m_importProgress->current = current;
        self->_announceProgress();
    };
    std::vector<Track> tracks;
    // The failure is held rather than thrown at once, so the progress display is cleared before
    // the error propagates.
    std::exception_ptr failure;
    try {
        QCoro::Task<std::vector<Track>> copying =
            m_localImport.importFiles(std::move(files), videosOnly, control, report);
        tracks = co_await std::move(copying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Read before the run is reset; it tells how many files the copy reached before any stop.
    const int looked = control->found.load();
    // A newer import may have taken over; its progress is left as it is.
    if (m_importRun == control) {
        m_importRun.reset();
        m_importProgress.reset();
        notify();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    const int count = static_cast<int>(tracks.size());
    if (count > 0) {
        QCoro::Task<> saving =
            _saveImported(std::move(tracks), QStringLiteral("This device"), SourceType::localImport);
        co_await std::move(saving);
    }
    QString text;
    // With 10 asked, a stop after 4 were reached gives "Import stopped: added n of 10"; a stop
    // after all 10 were reached falls through to the normal message, which counts unreadable files
    // as skipped.
    if (control->stopped() && looked < asked) {
        text = QStringLiteral("Import stopped: added %1 of %2 item(s) to this device library")
                   .arg(count)
                   .arg(asked);
    } else {
        text = QStringLiteral("Added %1 item(s) to this device library").arg(count);
        if (count < asked) {
            text += QStringLiteral("; skipped %1 that could not be read").arg(asked - count);
        }
    }
    if (!nothingThere.isEmpty()) {
        text += QStringLiteral("; not found: ") + names(nothingThere);
    }
    setStatus(text);
}

void AppState::cancelImport() {
    // Without a running import this is a no-op.
    if (!m_importRun || !m_importProgress) {
        return;
    }
    m_importRun->stop = true;
    m_importProgress->stopping = true;
    notify();
}

QCoro::Task<> AppState::enqueuePaths(QStringList paths) {
    if (paths.isEmpty()) {
        co_return;
    }
    const std::function<QCoro::Task<>()> action = [this, paths]() -> QCoro::Task<> {
        QCoro::Task<Listing> listed = playableIn(paths);
        const Listing listing = co_await std::move(listed);
        // With nothing current, the request behaves like openPaths, but missing paths are not
        // reported.
        if (!m_handler || !m_handler->currentTrack()) {
            co_await playFolderEntry(listing.files.front(), listing.files);
            co_return;
        }
        for (const FolderEntry& entry : listing.files) {
            Track track = trackFromFolderEntry(entry);
            co_await addToQueue(std::move(track));
        }
        setStatus(listing.nothingThere.isEmpty()
                      ? QStringLiteral("Added %1 item(s) to the queue").arg(listing.files.size())
                      : QStringLiteral("Added %1 item(s) to the queue; not found: %2")
                            .arg(listing.files.size())
                            .arg(names(listing.nothingThere)));
    };
    co_await _run(action);
}
