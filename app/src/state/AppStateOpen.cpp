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

struct Listing {
    std::vector<FolderEntry> files;
    QStringList nothingThere;
};

// Folders can be large and on slow disks: they are walked off the UI thread.
QFuture<Listing> listMedia(const QStringList& paths) {
    return QtConcurrent::run([paths] {
        Listing listing;
        listing.files = LocalImportSource::mediaFilesIn(paths, &listing.nothingThere);
        return listing;
    });
}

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
    if (listing.files.empty()) {
        throw std::runtime_error((QStringLiteral("Nothing to play in ") + names(paths)).toStdString());
    }
    co_return listing;
}

} // namespace

QCoro::Task<> AppState::openPaths(QStringList paths) {
    if (paths.isEmpty()) {
        co_return;
    }
    const std::function<QCoro::Task<>()> action = [this, paths]() -> QCoro::Task<> {
        QCoro::Task<Listing> listed = playableIn(paths);
        const Listing listing = co_await std::move(listed);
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
        if (files.isEmpty() && !listing.nothingThere.isEmpty()) {
            throw std::runtime_error(
                (QStringLiteral("Not found: ") + names(listing.nothingThere)).toStdString());
        }
        if (files.isEmpty()) {
            throw StateError(QStringLiteral("No supported files were selected.\n\nSupported formats:\n") +
                             LocalImportSource::supportedFormatsLabel());
        }
        const qsizetype asked = files.size();
        std::vector<Track> tracks = co_await m_localImport.importFiles(std::move(files));
        const qsizetype count = static_cast<qsizetype>(tracks.size());
        co_await _saveImported(std::move(tracks), QStringLiteral("This device"), SourceType::localImport);
        QString report = QStringLiteral("Added %1 item(s) to this device library").arg(count);
        if (count < asked) {
            report += QStringLiteral("; skipped %1 that could not be read").arg(asked - count);
        }
        if (!listing.nothingThere.isEmpty()) {
            report += QStringLiteral("; not found: ") + names(listing.nothingThere);
        }
        setStatus(report);
    };
    co_await _run(action);
}

QCoro::Task<> AppState::enqueuePaths(QStringList paths) {
    if (paths.isEmpty()) {
        co_return;
    }
    const std::function<QCoro::Task<>()> action = [this, paths]() -> QCoro::Task<> {
        QCoro::Task<Listing> listed = playableIn(paths);
        const Listing listing = co_await std::move(listed);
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
