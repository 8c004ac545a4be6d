// Whether each track's file can still be reached, and the set of tracks found missing.
#include "state/AppState.h"

#include "auth/OAuthSession.h"
#include "core/Errors.h"
#include "models/SourceTypes.h"
#include "sources/DropboxSource.h"
#include "sources/GoogleDriveSource.h"
#include "sources/OneDriveSource.h"

#include <QDebug>

#include <qcoro/qcorotimer.h>

namespace {

bool hasText(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

} // namespace

QString AppState::cloudCheckId(const Track& track) const {
    const QString type = track.sourceType();
    if (type == SourceType::dropbox) {
        // Tracks of a linked folder keep a download link in pathOrUri; the file id
        // names the file for as long as it exists, wherever it is moved.
        if (!track.remoteId().isEmpty()) {
            return track.remoteId();
        }
        const QString path = track.pathOrUri().value_or(QString());
        return path.startsWith(QLatin1String("http")) ? QString() : path;
    }
    return track.remoteId();
}

SourceCheckKind AppState::_sourceCheckKind(const Track& track) const {
    if (hasText(track.localPath())) {
        return SourceCheckKind::offlineCopy;
    }
    const QString type = track.sourceType();
    if (type == SourceType::localImport || type == SourceType::icloud) {
        return SourceCheckKind::localPath;
    }
    // A cloud track's path names a file in that cloud (a Dropbox path, say), never one
    // on this device.
    const bool cloud =
        type == SourceType::gdrive || type == SourceType::dropbox || type == SourceType::onedrive;
    const QString path = track.pathOrUri().value_or(QString());
    if (!cloud && !path.isEmpty() && !path.startsWith(QLatin1String("http")) &&
        !path.startsWith(QLatin1String("content://"))) {
        return SourceCheckKind::localPath;
    }
    const bool canAsk = (type == SourceType::gdrive && m_drive->session().canAuthorize()) ||
                        (type == SourceType::dropbox && m_dropbox->session().canAuthorize()) ||
                        (type == SourceType::onedrive && m_oneDrive->session().canAuthorize());
    // Without an id there is nothing to ask the cloud about.
    if (canAsk && !cloudCheckId(track).isEmpty()) {
        return SourceCheckKind::cloudRemote;
    }
    return SourceCheckKind::skipped;
}

QCoro::Task<SourceAvailability> AppState::_sourceStillAvailable(Track track, SourceCheckKind kind) {
    const auto answer = [](bool found) {
        return found ? SourceAvailability::available : SourceAvailability::missing;
    };
    switch (kind) {
    case SourceCheckKind::offlineCopy:
        co_return answer(LocalImportSource::localFileExists(track.localPath()));
    case SourceCheckKind::localPath: {
        const std::optional<QString> path =
            hasText(track.localPath()) ? track.localPath() : track.pathOrUri();
        co_return answer(LocalImportSource::localFileExists(path) ||
                         m_localImport.resolveLibraryFilePath(track).has_value());
    }
    case SourceCheckKind::cloudRemote:
        break;
    case SourceCheckKind::skipped:
        co_return SourceAvailability::unreachable;
    }
    const QString type = track.sourceType();
    const QString id = cloudCheckId(track);
    try {
        bool found = false;
        if (type == SourceType::gdrive) {
            found = co_await m_drive->fileExists(id);
        } else if (type == SourceType::dropbox) {
            found = co_await m_dropbox->fileExists(id);
        } else if (type == SourceType::onedrive) {
            found = co_await m_oneDrive->fileExists(id);
        } else {
            co_return SourceAvailability::unreachable;
        }
        co_return answer(found);
    } catch (...) {
        // Offline, a time-out, a server error or credentials the provider refused:
        // the file may well be there.
        qDebug().noquote() << "source check of" << track.id()
                           << "failed:" << errorText(std::current_exception());
    }
    co_return SourceAvailability::unreachable;
}

void AppState::_setMissingSourceIds(QSet<QString> ids) {
    m_missingSourceTrackIds = std::move(ids);
    storeMissingSet();
    notify();
}

QCoro::Task<SourceValidationReport> AppState::validateSourceFiles(bool onlyFlagged) {
    // A copy: library changes during a long run do not disturb it.
    std::vector<Track> candidates;
    for (const Track& t : *m_tracks) {
        if (!onlyFlagged || m_missingSourceTrackIds.contains(t.id())) {
            candidates.push_back(t);
        }
    }
    SourceValidationReport report;
    report.candidates = static_cast<int>(candidates.size());
    m_validationStopRequested = false;
    m_validationProgress = ValidationProgress{0, report.candidates, false};
    notify();
    auto lastReport = std::chrono::steady_clock::now();
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (m_validationStopRequested) {
            report.stopped = true;
            break;
        }
        // The screens follow the count a few times a second, not at every track.
        m_validationProgress->done = static_cast<int>(i);
        if (const auto now = std::chrono::steady_clock::now();
            now - lastReport > std::chrono::milliseconds(100)) {
            lastReport = now;
            notify();
        }
        const Track& track = candidates[i];
        const SourceCheckKind kind = _sourceCheckKind(track);
        if (kind == SourceCheckKind::skipped) {
            ++report.skipped;
            continue;
        }
        const SourceAvailability found = co_await _sourceStillAvailable(track, kind);
        if (i % 25 == 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0)); // let the progress dialog redraw
        }
        switch (found) {
        case SourceAvailability::missing:
            report.missing.push_back(track);
            ++report.checked;
            break;
        case SourceAvailability::available:
            if (m_missingSourceTrackIds.contains(track.id())) {
                report.recovered.push_back(track);
            }
            ++report.checked;
            break;
        case SourceAvailability::unreachable:
            report.unreachable.push_back(track);
            break;
        }
    }
    QSet<QString> flagged = m_missingSourceTrackIds;
    for (const Track& t : report.recovered) {
        flagged.remove(t.id());
    }
    for (const Track& t : report.missing) {
        flagged.insert(t.id());
    }
    m_validationProgress.reset();
    QString message;
    if (report.stopped) {
        const int looked = report.checked + report.skipped + static_cast<int>(report.unreachable.size());
        message = QStringLiteral("Check stopped after %1 of %2 file(s)").arg(looked).arg(report.candidates);
    }
    const auto add = [&message](const QString& part) {
        message = message.isEmpty() ? part : message + QStringLiteral(" · ") + part;
    };
    if (!report.missing.empty()) {
        add(QStringLiteral("Found %1 missing file(s) — confirm to remove").arg(report.missing.size()));
    } else if (!report.recovered.empty()) {
        add(QStringLiteral("Recovered %1 previously missing file(s)").arg(report.recovered.size()));
    } else if (report.unreachable.empty() && !report.stopped) {
        add(QStringLiteral("All checked files are still available"));
    }
    if (!report.unreachable.empty()) {
        add(QStringLiteral("%1 file(s) could not be checked: their source did not answer")
                .arg(report.unreachable.size()));
    }
    setStatus(message);
    _setMissingSourceIds(std::move(flagged));
    co_return report;
}

void AppState::cancelValidation() {
    if (!m_validationProgress) {
        return;
    }
    m_validationStopRequested = true;
    m_validationProgress->stopping = true;
    notify();
}

QCoro::Task<bool> AppState::revalidateTrackSource(Track track) {
    const bool flagged = m_missingSourceTrackIds.contains(track.id());
    const SourceCheckKind kind = _sourceCheckKind(track);
    if (kind == SourceCheckKind::skipped) {
        setStatus(QStringLiteral("Cannot check this source on this device right now"));
        notify();
        co_return !flagged;
    }
    const SourceAvailability found = co_await _sourceStillAvailable(track, kind);
    if (found == SourceAvailability::unreachable) {
        setStatus(QStringLiteral("Could not reach the source of this file; try again later"));
        notify();
        co_return !flagged;
    }
    QSet<QString> ids = m_missingSourceTrackIds;
    if (found == SourceAvailability::available) {
        ids.remove(track.id());
        setStatus(QStringLiteral("File is available at source"));
    } else {
        ids.insert(track.id());
        setStatus(QStringLiteral("File not found at source"));
    }
    _setMissingSourceIds(std::move(ids));
    co_return found == SourceAvailability::available;
}

QCoro::Task<> AppState::removeMissingSourcesConfirmed(QSet<QString> ids) {
    if (ids.isEmpty()) {
        co_return;
    }
    const QStringList list(ids.begin(), ids.end());
    QCoro::Task<> deleting = deleteTracks(list, true);
    co_await std::move(deleting);
    QSet<QString> rest = m_missingSourceTrackIds;
    rest.subtract(ids);
    _setMissingSourceIds(std::move(rest));
}

void AppState::dismissMissingBadges(const QSet<QString>& ids) {
    if (ids.isEmpty()) {
        return;
    }
    QSet<QString> rest = m_missingSourceTrackIds;
    rest.subtract(ids);
    _setMissingSourceIds(std::move(rest));
}
