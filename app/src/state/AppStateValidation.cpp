// Whether each track's file can still be reached, and the set of tracks found missing.
#include "state/AppState.h"

#include "auth/OAuthSession.h"
#include "core/Errors.h"
#include "models/SourceTypes.h"
#include "platform/PreferencesStore.h"

#include <QDebug>
#include <QUuid>

#include <qcoro/qcorotimer.h>

namespace {

bool hasText(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

} // namespace

// Picks the cheapest check that can answer, in a fixed order: device-local type, then an offline
// copy, then a plain path with no known cloud, then the cloud by id, else skipped. For example, a
// cloud-type track with a local path gets offlineCopy; the same track with that path reset gets
// cloudRemote if its cloud can authorize and gives a check id, and skipped otherwise.
SourceCheckKind AppState::_sourceCheckKind(const Track& track) const {
    const QString type = track.sourceType();
    // A device's own files are looked for on disk, wherever the record says they are.
    if (SourceType::isDeviceLocal(type)) {
        return SourceCheckKind::localPath;
    }
    if (hasText(track.localPath())) {
        return SourceCheckKind::offlineCopy;
    }
    // A cloud track's path names a file in that cloud (a Dropbox path, say), never one
    // on this device.
    const CloudSource* cloud = m_clouds.find(type);
    const QString path = track.pathOrUri().value_or(QString());
    if (!cloud && !path.isEmpty() && !path.startsWith(QLatin1String("http")) &&
        !path.startsWith(QLatin1String("content://"))) {
        return SourceCheckKind::localPath;
    }
    // Without an id there is nothing to ask the cloud about.
    if (cloud && cloud->canAuthorize() && !cloud->checkIdOf(track).isEmpty()) {
        return SourceCheckKind::cloudRemote;
    }
    return SourceCheckKind::skipped;
}

// Made on first call and stored, so every later call returns the same value; a stored empty string
// is replaced by a fresh UUID without braces. livesOnAnotherDevice reads the stored value itself
// and does not create one.
QString AppState::installationId() {
    const QString key = QStringLiteral("installationId");
    if (const std::optional<QString> known = m_prefs.text(key); known && !known->isEmpty()) {
        return *known;
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_prefs.setText(key, made);
    return made;
}

// An account is matched by id, and the first match decides: its external account id must equal
// this installation's id for the track to count as made here. If this device has no stored
// installation id yet, every known account counts as another device's.
bool AppState::livesOnAnotherDevice(const Track& track) const {
    const std::optional<QString>& accountId = track.storageAccountId();
    if (!accountId || accountId->isEmpty()) {
        return false; // never synchronised: only this device can have made it
    }
    const std::optional<QString> here = m_prefs.text(QStringLiteral("installationId"));
    for (const StorageAccount& account : m_storageAccounts) {
        if (account.id == *accountId) {
            // Each installation files its own files under a storage account named after it.
            return !here || account.externalAccountId.value_or(QString()) != *here;
        }
    }
    // An account this device has not heard of yet was made by another device.
    return true;
}

// Works on a copy of the whole track list and hands it back through _replaceTracks. An unknown id,
// or a track with no copy recorded, leaves the library untouched. The track is rebuilt from its
// fields with only localPath cleared.
void AppState::forgetOfflineCopy(const QString& trackId) {
    std::vector<Track> list = *m_tracks;
    auto it = std::find_if(list.begin(), list.end(), [&](const Track& t) { return t.id() == trackId; });
    if (it == list.end() || !hasText(it->localPath())) {
        return;
    }
    TrackFields fields = it->fields();
    fields.localPath.reset();
    *it = Track(std::move(fields));
    _replaceTracks(std::move(list));
}

// The track is taken by value because the coroutine suspends while a cloud answers. The result is
// available or missing when a check ran, elsewhere for a device-local file made by another
// installation, notCheckable when nothing applies, and unreachable when a cloud failed or is gone.
QCoro::Task<SourceAvailability> AppState::_sourceStillAvailable(Track track, SourceCheckKind kind) {
    const auto answer = [](bool found) {
        return found ? SourceAvailability::available : SourceAvailability::missing;
    };
    switch (kind) {
    case SourceCheckKind::offlineCopy: {
        // A copy on disk is enough. The track's own source is not asked.
        if (LocalImportSource::localFileExists(track.localPath())) {
            co_return SourceAvailability::available;
        }
        // Only the copy is gone: forget it, and ask the track's own source.
        forgetOfflineCopy(track.id());
        // forgetOfflineCopy changed the library's track, but this local copy still holds the path,
        // so a copy without it is built here and classified again. Its localPath is empty, so the
        // nested call never reaches this case again: at most one level deep. Example: a cloud
        // track whose copy vanished is classified anew as cloudRemote and asks its cloud.
        TrackFields fields = track.fields();
        fields.localPath.reset();
        const Track withoutCopy(std::move(fields));
        const SourceCheckKind next = _sourceCheckKind(withoutCopy);
        if (next == SourceCheckKind::skipped || next == SourceCheckKind::offlineCopy) {
            co_return SourceAvailability::notCheckable;
        }
        QCoro::Task<SourceAvailability> asking = _sourceStillAvailable(withoutCopy, next);
        co_return co_await std::move(asking);
    }
    case SourceCheckKind::localPath: {
        // The offline copy's path, when present, wins over the recorded path or URI.
        const std::optional<QString> path =
            hasText(track.localPath()) ? track.localPath() : track.pathOrUri();
        // The direct path is tried first, then the file is looked up in the library folder. During
        // a run this uses the index listed once, otherwise the folder is searched for this one
        // track.
        const bool here = LocalImportSource::localFileExists(path) ||
                          (m_validationFiles ? m_localImport.resolveLibraryFilePath(track, *m_validationFiles)
                                             : m_localImport.resolveLibraryFilePath(track))
                              .has_value();
        // Only device-local tracks can be elsewhere: a file absent here that belongs to another
        // installation's account is reported as such, never as missing.
        if (!here && SourceType::isDeviceLocal(track.sourceType()) && livesOnAnotherDevice(track)) {
            co_return SourceAvailability::elsewhere;
        }
        co_return answer(here);
    }
    // The cloud case continues after the switch.
    case SourceCheckKind::cloudRemote:
        break;
    case SourceCheckKind::skipped:
        co_return SourceAvailability::notCheckable;
    }
    // The cloud is looked up again because the check may run long after classification; a cloud no
    // longer registered gives unreachable.
    CloudSource* cloud = m_clouds.find(track.sourceType());
    if (!cloud) {
        co_return SourceAvailability::unreachable;
    }
    try {
        const bool found = co_await cloud->fileExists(cloud->checkIdOf(track));
        co_return answer(found);
    } catch (...) {
        // Offline, a time-out, a server error or credentials the provider refused:
        // the file may well be there.
        qDebug().noquote() << "source check of" << track.id()
                           << "failed:" << errorText(std::current_exception());
    }
    co_return SourceAvailability::unreachable;
}

// Every change to the missing set in this file passes through here: the whole set is replaced,
// stored, and the screens are told.
void AppState::_setMissingSourceIds(QSet<QString> ids) {
    m_missingSourceTrackIds = std::move(ids);
    storeMissingSet();
    notify();
}

// Tracks are checked one at a time, each awaited before the next. With onlyFlagged, only tracks
// already in the missing set are candidates.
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
    // The library folder is listed once for the run, not once per track.
    m_validationFiles = m_localImport.libraryFileIndex();
    QSet<QString> notMissing; // flagged before, but this device must never call them missing
    m_validationStopRequested = false;
    // The screens see 0 of the candidate count at once.
    m_validationProgress = ValidationProgress{0, report.candidates, false};
    notify();
    auto lastReport = std::chrono::steady_clock::now();
    for (size_t i = 0; i < candidates.size(); ++i) {
        // The flag is read only between tracks, so a check in flight finishes before the stop
        // takes effect.
        if (m_validationStopRequested) {
            report.stopped = true;
            break;
        }
        // The screens follow the count a few times a second, not at every track.
        m_validationProgress->done = static_cast<int>(i);
        if (const auto now = std::chrono::steady_clock::now();
            now - lastReport > std::chrono::milliseconds(100)) {
            lastReport = now;
            emit progressChanged();
        }
        const Track& track = candidates[i];
        const SourceCheckKind kind = _sourceCheckKind(track);
        // A track skipped at this stage is not put in notMissing, so a flag it had stays. A track
        // that becomes notCheckable after its copy is forgotten loses its flag.
        if (kind == SourceCheckKind::skipped) {
            ++report.skipped;
            continue;
        }
        // Counted ahead of the check, because the check forgets the copy itself; the file is
        // tested again inside it.
        if (kind == SourceCheckKind::offlineCopy && !LocalImportSource::localFileExists(track.localPath())) {
            ++report.copiesCleared; // the check below forgets it
        }
        const SourceAvailability found = co_await _sourceStillAvailable(track, kind);
        // On tracks 0, 25, 50 and so on, a zero-length sleep returns to the event loop.
        if (i % 25 == 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0)); // let the progress dialog redraw
        }
        // checked counts only tracks that got a yes or no. Unreachable tracks are listed but keep
        // whatever flag they had.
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
        case SourceAvailability::elsewhere:
            ++report.elsewhere;
            notMissing.insert(track.id());
            break;
        case SourceAvailability::notCheckable:
            ++report.skipped;
            notMissing.insert(track.id());
            break;
        }
    }
    m_validationFiles.reset();
    // New flags: old set, minus notMissing, minus recovered, plus missing. Example: old {a, b},
    // with a recovered, b unreachable and c missing, gives {b, c}.
    QSet<QString> flagged = m_missingSourceTrackIds;
    flagged.subtract(notMissing);
    for (const Track& t : report.recovered) {
        flagged.remove(t.id());
    }
    for (const Track& t : report.missing) {
        flagged.insert(t.id());
    }
    m_validationProgress.reset();
    QString message;
    if (report.stopped) {
        // Counts every track decided before the stop. Copies cleared are not added, because each
        // of those tracks is already counted under its outcome.
        const int looked =
            report.checked + report.skipped + report.elsewhere + static_cast<int>(report.unreachable.size());
        message = QStringLiteral("Check stopped after %1 of %2 file(s)").arg(looked).arg(report.candidates);
    }
    // Parts are joined with " · ", in the order added below.
    const auto add = [&message](const QString& part) {
        message = message.isEmpty() ? part : message + QStringLiteral(" · ") + part;
    };
    // At most one of these three appears. "All checked" needs no missing, no recovered, no
    // unreachable, and no stop.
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
    if (report.elsewhere > 0) {
        add(QStringLiteral("%1 file(s) on other devices (checked there)").arg(report.elsewhere));
    }
    if (report.copiesCleared > 0) {
        add(QStringLiteral("Offline copies gone: %1 (their tracks stay)").arg(report.copiesCleared));
    }
    setStatus(message);
    _setMissingSourceIds(std::move(flagged));
    co_return report;
}

// With no run under way there is nothing to stop. The loop sees the flag before its next track.
void AppState::cancelValidation() {
    if (!m_validationProgress) {
        return;
    }
    m_validationStopRequested = true;
    m_validationProgress->stopping = true;
    notify();
}

// The result tells whether the track is not flagged as missing after the call. When no check could
// decide (skipped or unreachable), the flag is left as it was and its current state is returned.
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
    // Unlike the skipped path above, these outcomes clear an earlier flag.
    if (found == SourceAvailability::elsewhere || found == SourceAvailability::notCheckable) {
        // Not missing: a badge left by an earlier check goes.
        ids.remove(track.id());
        setStatus(found == SourceAvailability::elsewhere
                      ? QStringLiteral("This file is on another of your devices; check it there")
                      : QStringLiteral("Cannot check this source on this device right now"));
        _setMissingSourceIds(std::move(ids));
        co_return true;
    }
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

// Ids are matched against the current library; an id with no track there is only dropped from the
// missing set.
QCoro::Task<> AppState::removeMissingSourcesConfirmed(QSet<QString> ids) {
    if (ids.isEmpty()) {
        co_return;
    }
    // Removing a hosted track deletes its stored file on the server: that is never the
    // side effect of cleaning up missing files. Hosted tracks are deleted only from the
    // track menu, where the user is told so.
    QStringList list;
    int hosted = 0;
    for (const Track& t : *m_tracks) {
        if (!ids.contains(t.id())) {
            continue;
        }
        if (t.sourceType() == SourceType::rivovad) {
            ++hosted;
        } else {
            list << t.id();
        }
    }
    if (!list.isEmpty()) {
        QCoro::Task<> deleting = deleteTracks(list, true);
        co_await std::move(deleting);
    }
    // The set is read after the deletion has finished, so flags changed meanwhile are kept. Every
    // given id leaves it, hosted ones included: their badge goes although the track stays.
    QSet<QString> rest = m_missingSourceTrackIds;
    rest.subtract(ids);
    _setMissingSourceIds(std::move(rest));
    if (hosted > 0) {
        const QString kept =
            QStringLiteral("%1 file(s) in Daduzuv Evuri kept: they are not missing").arg(hosted);
        // The note replaces the status when nothing was deleted, and is appended to the current
        // message otherwise.
        setStatus(list.isEmpty() ? kept : m_statusMessage.value_or(QString()) + QStringLiteral(" · ") + kept);
        notify();
    }
}

// No check is made: the given ids simply lose their badge, and ids not flagged are ignored.
void AppState::dismissMissingBadges(const QSet<QString>& ids) {
    if (ids.isEmpty()) {
        return;
    }
    QSet<QString> rest = m_missingSourceTrackIds;
    rest.subtract(ids);
    _setMissingSourceIds(std::move(rest));
}
