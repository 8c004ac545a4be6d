// Linked folders, importing and indexing on-device files, and saving indexed tracks.

#include "AppState.h"
#include "state/CloudEnrichment.h"

#include "api/ApiClient.h"
#include "core/AppConfig.h"
#include "core/ErrorReporter.h"
#include "core/Errors.h"
#include "core/FilePaths.h"
#include "library/MediaFilter.h"
#include "models/SourceTypes.h"
#include "platform/PreferencesStore.h"

#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotimer.h>

namespace {

// What a folder's sync added, in words: "3 new", "nothing new".
QString newItems(size_t count) {
    return count == 0 ? QStringLiteral("nothing new") : QStringLiteral("%1 new").arg(count);
}

// The refusal for a cloud folder whose source has no session on this device.
std::optional<QString> missingConnection(const CloudSource* source) {
    if (source && !source->isSignedIn()) {
        return QStringLiteral("Connect %1 first").arg(source->label());
    }
    return std::nullopt;
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Tracks by id (a later one replaces an earlier one in place), sorted by lower-cased title.
std::vector<Track> mergedById(const std::vector<Track>& base, const std::vector<Track>& added) {
    // The copy keeps every base track in its original slot, so a replacement from added never
    // changes a track's position before the final sort.
    std::vector<Track> out = base;
    // Maps each id to its slot in out; if base holds the same id twice, the later slot wins and
    // only that one is replaced.
    QHash<QString, size_t> pos;
    for (size_t i = 0; i < out.size(); ++i) {
        pos.insert(out[i].id(), i);
    }
    for (const Track& t : added) {
        auto it = pos.constFind(t.id());
        if (it != pos.constEnd()) {
            out[*it] = t;
        } else {
            // New ids are registered too, so a second track with the same id inside added replaces
            // the first one in place instead of appending again. Example: base [A, B] and added
            // [B2, C, C2] give [A, B2, C2] before sorting.
            pos.insert(t.id(), out.size());
            out.push_back(t);
        }
    }
    // The sort is stable, so tracks whose titles differ only by case keep their merged order.
    std::stable_sort(out.begin(), out.end(), [](const Track& a, const Track& b) {
        return a.title().toLower() < b.title().toLower();
    });
    return out;
}

} // namespace

// Ends one folder's indexing however its coroutine leaves, also by an error.
struct AppState::IndexingScope {
    AppState* state;
    WalkControlPtr control;
    // The scope is built right after beginIndexing, so leaving the coroutine by co_return or by an
    // exception always removes that walk from m_indexRuns.
    ~IndexingScope() { state->endIndexing(control); }
};

void AppState::persistLinkedFolders() {
    // Called after every change to m_linkedFolders, so the stored list matches the one in memory.
    m_prefs.setText(QStringLiteral("linkedFolders"), LinkedFolder::encodeList(m_linkedFolders));
}

QCoro::Task<std::optional<LinkedFolder>> AppState::linkLocalFolder() {
    const std::optional<QString> path = co_await m_localImport.chooseDirectory();
    // A cancelled or empty choice links nothing and gives the caller nullopt.
    if (!path || path->isEmpty()) {
        co_return std::nullopt;
    }
    QString normalised = *path;
    // Backslashes become slashes only for deriving the label; pathOrId below keeps the path
    // exactly as chosen.
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    LinkedFolder folder;
    folder.id = newId();
    // The label is the last path segment: "C:\Music\Jazz" gives "Jazz". A trailing separator
    // leaves an empty last segment, which the fallback below replaces.
    folder.label = normalised.split(QLatin1Char('/')).last();
    if (folder.label.isEmpty()) {
        folder.label = QStringLiteral("Local folder");
    }
    folder.pathOrId = *path;
    folder.sourceType = SourceType::localImport;
    // Awaited, so the caller gets the folder only after the first indexing run has finished.
    co_await addLinkedFolder(folder);
    co_return folder;
}

QCoro::Task<> AppState::addLinkedFolder(LinkedFolder folder) {
    for (const LinkedFolder& known : m_linkedFolders) {
        // Duplicates are found by source type and exact path text, not by id, since each new link
        // gets a fresh id.
        if (known.sourceType == folder.sourceType && known.pathOrId == folder.pathOrId) {
            setStatus(QStringLiteral("Folder already linked"));
            notify();
            co_return;
        }
    }
    m_linkedFolders.push_back(folder);
    // Stored and announced before indexing starts, so the link survives and shows at once even if
    // the first index fails.
    persistLinkedFolders();
    notify();
    co_await refreshLinkedFolder(folder);
}

void AppState::removeLinkedFolder(const QString& id) {
    std::erase_if(m_linkedFolders, [&](const LinkedFolder& f) { return f.id == id; });
    persistLinkedFolders();
    notify();
}

int AppState::linkedFolderCountFor(const QString& sourceType) const {
    // Counts the links per source type; the result is 0 for a type with no links.
    return static_cast<int>(std::count_if(m_linkedFolders.begin(), m_linkedFolders.end(),
                                          [&](const LinkedFolder& f) { return f.sourceType == sourceType; }));
}

QCoro::Task<> AppState::refreshLinkedFolder(LinkedFolder folder) {
    const std::function<QCoro::Task<>()> action = [this, folder]() -> QCoro::Task<> {
        // A cloud folder whose source is not signed in fails at once, before any unsaved tracks
        // are sent or a walk begins.
        if (const auto refusal = missingConnection(m_clouds.find(folder.sourceType))) {
            throw StateError(*refusal);
        }
        // Earlier failed saves are retried first, and the unsaved count below is taken only
        // afterwards, so tracks still left over from that retry do not count as this indexing's
        // failure.
        co_await sendUnsavedTracks();
        const WalkControlPtr control = beginIndexing(folder.label);
        const IndexingScope scope{this, control};
        const qsizetype unsavedBefore = m_unsavedTrackIds.size();
        std::optional<size_t> count;
        if (folder.sourceType == SourceType::localImport) {
            count = co_await indexLocalFolder(folder, control);
        } else {
            count = co_await indexCloudFolder(folder, control);
        }
        // _saveImported swallows account errors; sendToAccount adds the failed ids to
        // m_unsavedTrackIds, so a growing set is the only sign that this index's save failed, and
        // m_lastSaveFailure holds its message.
        if (m_unsavedTrackIds.size() > unsavedBefore) {
            throw std::runtime_error(
                QStringLiteral("Indexed %1 from %2 on this device, but saving them to your "
                               "account failed (%3); the next refresh sends them")
                    .arg(count.value_or(0))
                    .arg(folder.label, m_lastSaveFailure)
                    .toStdString());
        }
        // Checked after the save failure, so a failed save is reported even when the walk was also
        // stopped.
        if (control->stopped()) {
            setStatus(QStringLiteral("Stopped: indexed %1 from %2 — refresh to continue")
                          .arg(count.value_or(0))
                          .arg(folder.label));
            co_return;
        }
        // nullopt means the folder held no media at all; 0 means media were there but nothing new,
        // which is reported as "Indexed 0".
        if (!count) {
            setStatus(QStringLiteral("No media in ") + folder.label);
            co_return;
        }
        setStatus(QStringLiteral("Indexed %1 from %2").arg(*count).arg(folder.label));
    };
    co_await _run(action);
}

WalkControlPtr AppState::beginIndexing(const QString& label) {
    // Each run gets its own control so cancelIndexing and endIndexing can address the runs
    // separately.
    auto control = std::make_shared<WalkControl>();
    m_indexRuns.push_back(control);
    // The progress record always shows the newest run: its label, with found, done and the rest
    // zeroed and the total unknown.
    m_indexProgress = IndexProgress{label, 0, false, std::nullopt, 0, QString()};
    if (!m_indexPoll) {
        // Created once, on the first run, and parented to this object; later runs only restart it
        // with the interval.
        m_indexPoll = new QTimer(this);
        connect(m_indexPoll, &QTimer::timeout, this, &AppState::pollIndexProgress);
    }
    m_indexPoll->start(m_indexPollInterval);
    notify();
    return control;
}

void AppState::endIndexing(const WalkControlPtr& control) {
    // Matches by pointer, so only this run's control is removed.
    std::erase(m_indexRuns, control);
    if (m_indexRuns.empty()) {
        // Progress is cleared, polling stopped and enrichment started only when the last
        // concurrent run ends; m_indexPoll exists here because a beginIndexing always came first.
        m_indexProgress.reset();
        m_indexPoll->stop();
        cloudEnrichment().start();
    }
    notify();
}

// The walks count on a worker or between pages; the screens learn of it here, a few
// times a second at most.
void AppState::pollIndexProgress() {
    if (!m_indexProgress || m_indexRuns.empty()) {
        return;
    }
    // Only the newest run, the last one pushed, is shown while several are active.
    const WalkControl& walk = *m_indexRuns.back();
    // Relaxed loads are enough because the counters are read only for display and order nothing
    // else.
    const int found = walk.found.load(std::memory_order_relaxed);
    const int total = walk.total.load(std::memory_order_relaxed);
    // A negative total means the walk does not know its total yet; the screen gets nullopt then.
    const std::optional<int> known = total >= 0 ? std::optional<int>(total) : std::nullopt;
    const int done = walk.done.load(std::memory_order_relaxed);
    const QString current = walk.current();
    // progressChanged fires only when something the screen shows has changed, so idle ticks emit
    // nothing.
    if (found != m_indexProgress->found || known != m_indexProgress->total || done != m_indexProgress->done ||
        current != m_indexProgress->current) {
        m_indexProgress->found = found;
        m_indexProgress->total = known;
        m_indexProgress->done = done;
        m_indexProgress->current = current;
        emit progressChanged();
    }
}

void AppState::cancelIndexing() {
    if (m_indexRuns.empty()) {
        return;
    }
    for (const WalkControlPtr& control : m_indexRuns) {
        // Every active run is asked to stop, not only the one on screen.
        control->stop = true;
    }
    if (m_indexProgress) {
        // Marks the progress as stopping so the screens can show it until endIndexing clears it.
        m_indexProgress->stopping = true;
    }
    notify();
}

// Files a linked folder already gave the library are not copied in again: each
// re-index would otherwise add every file of the folder a second time. The record
// maps a source path to the track made from it and stays on this device.
QCoro::Task<std::optional<size_t>> AppState::indexLocalFolder(LinkedFolder folder, WalkControlPtr control) {
    const QString key = QStringLiteral("indexedLocalFiles");
    // A missing or unparsable record reads as an empty object, so every file of the folder counts
    // as new.
    QJsonObject indexed = QJsonDocument::fromJson(m_prefs.text(key).value_or(QString()).toUtf8()).object();
    QSet<QString> libraryIds;
    for (const Track& t : *m_tracks) {
        libraryIds.insert(t.id());
    }
    const QString under = FilePaths::folderPrefix(folder.pathOrId);
    QSet<QString> known;
    for (auto it = indexed.begin(); it != indexed.end(); ++it) {
        // A recorded file counts as known only while its track is still in the library; a file
        // whose track was deleted is copied in again.
        if (it.key().startsWith(under) && libraryIds.contains(it.value().toString())) {
            known.insert(it.key());
        }
    }
    // Lets the empty result below tell "nothing new" (0) from "no media" (nullopt).
    const bool hadKnown = !known.isEmpty();
    const quint64 session = m_sessionGeneration;
    std::vector<LocalImportSource::ScannedFile> files =
        co_await m_localImport.scanNewFilesAt(folder.pathOrId, known, control);
    if (session != m_sessionGeneration) {
        // Signed out while the files were copied: they belong to nobody here now, and
        // left in the library folder they would turn up in the next account's library.
        for (const LocalImportSource::ScannedFile& file : files) {
            m_localImport.removeLibraryCopy(file.track);
        }
        // 0 rather than nullopt, so the caller reports nothing new instead of "no media".
        co_return 0;
    }
    if (files.empty()) {
        co_return hadKnown || control->stopped() ? std::optional<size_t>(0) : std::nullopt;
    }
    std::vector<Track> tracks;
    for (const LocalImportSource::ScannedFile& file : files) {
        // A source path already in the record is overwritten with the track made from it now.
        indexed.insert(file.source, file.track.id());
        tracks.push_back(file.track);
    }
    // The record is written before the account save, so a failed save does not make the next index
    // copy the same files again.
    m_prefs.setText(key, QString::fromUtf8(QJsonDocument(indexed).toJson(QJsonDocument::Compact)));
    // Taken before tracks is moved into _saveImported.
    const size_t count = tracks.size();
    co_await _saveImported(std::move(tracks), QStringLiteral("This device"), SourceType::localImport);
    co_return count;
}

// A cloud folder's files that the library already holds (same source and remote id)
// are left alone: indexing them again would add every file a second time and reset
// its favourite mark and play count. The walk passes over them itself, so they do not
// count toward its limit and a large folder fills in a little more at every refresh.
QCoro::Task<std::optional<size_t>> AppState::indexCloudFolder(LinkedFolder folder, WalkControlPtr control) {
    const quint64 session = m_sessionGeneration;
    // Collects remote ids of every library track of this source type, not only those from this
    // folder; it is called again after the walk.
    const auto knownNow = [this, &folder] {
        QSet<QString> known;
        for (const Track& t : *m_tracks) {
            if (t.sourceType() == folder.sourceType && !t.remoteId().isEmpty()) {
                known.insert(t.remoteId());
            }
        }
        return known;
    };
    CloudSource* source = m_clouds.find(folder.sourceType);
    if (!source) {
        co_return std::nullopt; // a source this program does not know
    }
    QPointer<CloudSource> alive(source);
    // The walk is handed the remote ids known now, so it skips those files itself.
    std::vector<Track> found = co_await source->walk(folder.pathOrId, control, knownNow());
    if (!alive) {
        co_return 0; // the source was replaced while it listed
    }
    // Read while the source is known to exist, because the later await in prepareIndexed could
    // outlive it.
    const QString displayName = source->label();
    const std::optional<QString> externalId = source->accountName();
    if (found.empty()) {
        // The walk counts every media file it meets: none at all is "no media", only
        // known ones is nothing new.
        const bool metMedia = control->found.load(std::memory_order_relaxed) > 0;
        co_return control->stopped() || metMedia ? std::optional<size_t>(0) : std::nullopt;
    }
    // The library may have taken some of them while the walk ran (another device's sync).
    const QSet<QString> known = knownNow();
    std::erase_if(found, [&](const Track& t) { return known.contains(t.remoteId()); });
    found = co_await source->prepareIndexed(std::move(found), control);
    if (session != m_sessionGeneration) {
        co_return 0; // signed out meanwhile: nothing of that account is installed
    }
    const size_t count = found.size();
    // If every found file was taken meanwhile, nothing is saved and the result is 0, reported as
    // nothing new.
    if (count > 0) {
        co_await _saveImported(std::move(found), displayName, folder.sourceType, externalId);
    }
    co_return count;
}

QCoro::Task<> AppState::syncAll() {
    const std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        co_await syncLibrary();
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        // A zero-length single-shot timer resumes this coroutine on a later event-loop turn, after
        // the events already queued.
        co_await turn; // let the screens show the synchronised library first
        co_await refreshPlan();

        QStringList summary;
        bool stopped = false;
        // A copy, so links added or removed during the awaits below do not disturb the loop.
        const std::vector<LinkedFolder> folders = m_linkedFolders;
        for (const LinkedFolder& folder : folders) {
            try {
                if (missingConnection(m_clouds.find(folder.sourceType))) {
                    // Skipped folders add nothing to the summary.
                    continue; // that source is not connected on this device
                }
                const WalkControlPtr control = beginIndexing(folder.label);
                const IndexingScope scope{this, control};
                // Taken per folder, so each folder's message reflects only its own failed save.
                const qsizetype unsavedBefore = m_unsavedTrackIds.size();
                std::optional<size_t> count;
                if (folder.sourceType == SourceType::localImport) {
                    count = co_await indexLocalFolder(folder, control);
                } else {
                    count = co_await indexCloudFolder(folder, control);
                }
                if (m_unsavedTrackIds.size() > unsavedBefore) {
                    summary << QStringLiteral("%1 (%2) not saved to your account (%3)")
                                   .arg(folder.label)
                                   .arg(newItems(count.value_or(0)))
                                   .arg(m_lastSaveFailure);
                    continue;
                }
                if (control->stopped()) {
                    summary << QStringLiteral("%1 (%2, stopped)")
                                   .arg(folder.label)
                                   .arg(newItems(count.value_or(0)));
                    stopped = true;
                    // Ending the loop here leaves the remaining folders unindexed; the status then
                    // starts with "Sync stopped".
                    break; // the folders after it wait for the next sync
                }
                if (!count) {
                    continue; // no media there at all
                }
                summary << QStringLiteral("%1 (%2)").arg(folder.label).arg(newItems(*count));
            } catch (...) {
                // The indexing scope has already ended the run by the time this runs, since it
                // lives inside the try block; the loop goes on with the next folder.
                summary << folder.label + QStringLiteral(" failed");
                ErrorReporter::capture(std::current_exception(), StackTrace::current(),
                                       QStringLiteral("syncLinkedFolder"));
            }
        }
        if (stopped) {
            setStatus(QStringLiteral("Sync stopped: ") + summary.join(QStringLiteral(" · ")));
            co_return;
        }
        // An empty summary means no folder produced a message, for example when every folder was
        // skipped or held no media.
        setStatus(summary.isEmpty()
                      ? QStringLiteral("Library synced — link folders in Folders to index media")
                      : QStringLiteral("Synced: ") + summary.join(QStringLiteral(" · ")));
    };
    co_await _run(action);
}

QCoro::Task<std::vector<FolderEntry>> AppState::listFolderChildren(QString id, LinkedFolder folder) {
    if (folder.sourceType == SourceType::localImport) {
        // Local folders are listed through the local import source, with no connection check.
        co_return m_localImport.listLocalChildren(id);
    }
    CloudSource* source = m_clouds.find(folder.sourceType);
    if (!source) {
        // A source type not found in m_clouds gives an empty listing rather than an error.
        co_return std::vector<FolderEntry>{};
    }
    if (const auto refusal = missingConnection(source)) {
        throw StateError(*refusal);
    }
    const std::vector<CloudItem> items = co_await source->listFolder(id);
    std::vector<FolderEntry> entries;
    entries.reserve(items.size());
    for (const CloudItem& item : items) {
        FolderEntry entry;
        entry.name = item.name;
        entry.isFolder = item.isFolder;
        entry.id = item.id;
        // An empty mime leaves entry.mime unset, so later code sees nullopt rather than an empty
        // string.
        if (!item.mime.isEmpty()) {
            entry.mime = item.mime;
        }
        entry.sourceType = folder.sourceType;
        if (!item.isFolder) {
            // Only files get a media kind; folders keep none.
            entry.mediaKind = mediaKindFor(item.name, item.mime);
        }
        entry.size = item.size;
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

Track AppState::trackFromFolderEntry(const FolderEntry& entry) const {
    // The first library track whose path or remote id equals the entry id is returned as it is,
    // keeping its favourite mark and play count.
    for (const Track& t : *m_tracks) {
        if (t.pathOrUri() == entry.id || t.remoteId() == entry.id) {
            return t;
        }
    }
    TrackFields f;
    // Not yet in the library, so it gets an id built from source and entry id: type T and id "abc"
    // give "folder:T:abc".
    f.id = QStringLiteral("folder:") + entry.sourceType + QLatin1Char(':') + entry.id;
    f.sourceType = entry.sourceType;
    f.remoteId = entry.id;
    const qsizetype dot = entry.name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension is cut: "live.set.mp3" gives "live.set", a name without a dot stays
    // whole, and ".mp3" gives an empty title.
    f.title = dot < 0 ? entry.name : entry.name.left(dot);
    if (entry.sourceType == SourceType::localImport) {
        // Only local entries get a path; cloud entries are reached through their remote id.
        f.pathOrUri = entry.id;
    }
    f.mimeType = entry.mime;
    // An entry without a media kind gets one from its name and mime, using an empty mime when none
    // is set.
    f.mediaKind = entry.mediaKind.value_or(mediaKindFor(entry.name, entry.mime.value_or(QString())));
    f.fileSizeBytes = entry.size;
    return Track(std::move(f));
}

QCoro::Task<> AppState::playFolderEntry(FolderEntry entry, std::vector<FolderEntry> shown) {
    if (entry.isFolder) {
        co_return;
    }
    const Track track = trackFromFolderEntry(entry);
    std::vector<Track> queue;
    // The queue holds the shown files of the same kind as the chosen one, video or not, in the
    // order they are shown.
    for (const FolderEntry& e : shown) {
        if (e.isFolder) {
            continue;
        }
        Track t = trackFromFolderEntry(e);
        if (t.isVideo() == track.isVideo()) {
            queue.push_back(std::move(t));
        }
    }
    if (queue.empty()) {
        // When no shown entry qualifies, the chosen track plays alone.
        queue.push_back(track);
    }
    co_await playTrack(track, std::move(queue));
}

QCoro::Task<> AppState::importLocalMedia(bool videosOnly) {
    const std::function<QCoro::Task<>()> action = [this, videosOnly]() -> QCoro::Task<> {
        QCoro::Task<QStringList> picking = m_localImport.pickMediaPaths(videosOnly);
        QStringList files = co_await std::move(picking);
        // An empty pick, including a cancelled one, only sets a status.
        if (files.isEmpty()) {
            setStatus(QStringLiteral("No files selected"));
            co_return;
        }
        QCoro::Task<> importing = importWithProgress(std::move(files), videosOnly);
        co_await std::move(importing);
    };
    co_await _run(action);
}

QCoro::Task<> AppState::installSorted(std::vector<Track> tracks) {
    // New tracks replace library tracks with the same id, and the result is sorted by title before
    // being stored.
    _replaceTracks(mergedById(*m_tracks, tracks), false);
    // Written at once, before the screens are told, so an imported track is stored even if the
    // program stops right after.
    co_await _persistLibraryNow();
    notify();
}

QCoro::Task<> AppState::_saveImported(std::vector<Track> tracks, QString displayName, QString sourceType,
                                      std::optional<QString> externalId) {
    // This device's files go under this installation's own storage account, never under
    // another device's: each device must be able to tell its files from the others'.
    const bool deviceLocal = SourceType::isDeviceLocal(sourceType);
    // Any external id the caller passed is ignored for device-local sources.
    if (deviceLocal) {
        externalId = installationId();
    }
    std::optional<QString> accountId;
    for (const StorageAccount& account : m_storageAccounts) {
        // For cloud sources the first account of the same type is used whatever its external id;
        // device-local ones must also match this installation's id.
        if (account.type == sourceType && (!deviceLocal || account.externalAccountId == externalId)) {
            accountId = account.id;
            break;
        }
    }
    const Timestamp now = nowUtc();
    std::vector<Track> normalised;
    normalised.reserve(tracks.size());
    for (const Track& t : tracks) {
        TrackFields f = t.fields();
        if (f.id.isEmpty()) {
            f.id = newId();
        }
        if (f.remoteId.isEmpty()) {
            // A track without an id gets a separate fresh remote id; otherwise the remote id
            // repeats the track id.
            f.remoteId = t.id().isEmpty() ? newId() : f.id;
        }
        f.storageAccountId = accountId;
        f.sourceType = sourceType;
        // An existing updatedAt is kept; only tracks without one are stamped with now.
        f.updatedAt = t.updatedAt().value_or(now);
        // Play statistics and bitrate start empty for every saved track.
        f.playCount = 0;
        f.lastPlayedAt.reset();
        f.bitrate.reset();
        normalised.emplace_back(std::move(f));
    }
    // Installed before the account send, so the tracks are in the library even when that send
    // fails or no one is signed in.
    co_await installSorted(normalised);
    if (!m_session) {
        setStatus(QStringLiteral("Saved on this device (sign in to sync to cloud)"));
        co_return;
    }
    std::exception_ptr failure;
    try {
        // Errors are caught and not rethrown; indexing callers detect a failure only through
        // m_unsavedTrackIds.
        co_await sendToAccount(std::move(normalised), displayName, sourceType, externalId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setStatus(QStringLiteral("Saved on this device; cloud sync pending (") + errorText(failure) +
                  QLatin1Char(')'));
        ErrorReporter::capture(failure, StackTrace::current(), QStringLiteral("saveImported"));
        notify();
    }
}

QCoro::Task<> AppState::sendToAccount(std::vector<Track> normalised, QString displayName, QString sourceType,
                                      std::optional<QString> externalId) {
    if (!m_session) {
        throw StateError(QStringLiteral("Sign in to save to your account"));
    }
    // A sign-out while the server answers wins: its answer is not installed.
    const quint64 generation = m_sessionGeneration;
    // The account is read from the first track only; tracks from _saveImported all carry the same
    // one.
    std::optional<QString> accountId =
        normalised.empty() ? std::nullopt : normalised.front().storageAccountId();
    std::exception_ptr failure;
    try {
        if (!accountId) {
            // Falls back to the session's device id when no external id was given.
            const QString external = externalId.value_or(m_session->deviceId);
            const StorageAccount account = co_await m_api.upsertStorage(sourceType, displayName, external);
            if (generation != m_sessionGeneration) {
                co_return;
            }
            accountId = account.id;
            // Cached, so the next _saveImported for this source finds the account instead of
            // creating another.
            m_storageAccounts.push_back(account);
        }
        std::vector<Track> sent;
        sent.reserve(normalised.size());
        for (const Track& t : normalised) {
            sent.push_back(t.copyWith({.storageAccountId = accountId}));
        }
        const std::vector<Track> returned = co_await m_api.upsertTracks(sent);
        if (generation != m_sessionGeneration) {
            co_return;
        }
        std::vector<Track> adjusted;
        // Server tracks are matched to sent ones by position; where the server returns more tracks
        // than were sent, the extra ones keep their server fields.
        for (size_t i = 0; i < returned.size(); ++i) {
            TrackFields f = returned[i].fields();
            if (i < sent.size()) {
                const Track& s = sent[i];
                // Path, artwork and a non-empty local path exist only on this device, so they are
                // copied back from what was sent.
                if (s.pathOrUri()) {
                    f.pathOrUri = s.pathOrUri();
                }
                if (s.artworkUrl()) {
                    f.artworkUrl = s.artworkUrl();
                }
                if (s.localPath() && !s.localPath()->isEmpty()) {
                    f.localPath = s.localPath();
                }
                // The client's remote id always wins over a missing or different one from the
                // server.
                if (!s.remoteId().isEmpty() && (f.remoteId.isEmpty() || f.remoteId != s.remoteId())) {
                    f.remoteId = s.remoteId();
                }
            }
            if (sourceType == SourceType::rivovad && f.pathOrUri) {
                // For rivovad tracks the path is expanded into a full URL on the API base with
                // joinApiUrl.
                f.pathOrUri = AppConfig::joinApiUrl(m_api.baseUrl(), *f.pathOrUri);
            }
            adjusted.emplace_back(std::move(f));
        }
        co_await installSorted(adjusted);
    } catch (...) {
        failure = std::current_exception();
    }
    // After a sign-out, neither success nor failure changes the unsaved set, which belongs to the
    // account that left.
    if (generation != m_sessionGeneration) {
        co_return;
    }
    QSet<QString> unsaved = m_unsavedTrackIds;
    // Every track sent is marked unsaved on failure and cleared on success; the set is written
    // only if it changed.
    for (const Track& t : normalised) {
        if (failure) {
            unsaved.insert(t.id());
        } else {
            unsaved.remove(t.id());
        }
    }
    if (unsaved != m_unsavedTrackIds) {
        storeUnsavedSet(std::move(unsaved));
    }
    if (failure) {
        // Kept for the refresh and sync messages, which read it after the error is swallowed
        // upstream.
        m_lastSaveFailure = errorText(failure);
        std::rethrow_exception(failure);
    }
}

void AppState::storeUnsavedSet(QSet<QString> ids) {
    m_unsavedTrackIds = std::move(ids);
    QStringList list(m_unsavedTrackIds.begin(), m_unsavedTrackIds.end());
    // Sorted so that the same set always writes the same text, joined with '|'.
    list.sort();
    m_prefs.setText(QStringLiteral("unsavedTrackIds"), list.join(QLatin1Char('|')));
}

QCoro::Task<> AppState::sendUnsavedTracks() {
    if (!m_session || m_unsavedTrackIds.isEmpty()) {
        co_return;
    }
    // The tracks still in the library, by source: each source has its storage account.
    QMap<QString, std::vector<Track>> bySource;
    // Starts as every unsaved id; ids found in the library are taken out, so what remains are
    // tracks deleted since.
    QSet<QString> gone = m_unsavedTrackIds;
    for (const Track& t : *m_tracks) {
        if (m_unsavedTrackIds.contains(t.id())) {
            // Grouped by source type because each group is sent to its own storage account; QMap
            // visits the types in key order.
            bySource[t.sourceType()].push_back(t);
            gone.remove(t.id());
        }
    }
    if (!gone.isEmpty()) {
        storeUnsavedSet(QSet<QString>(m_unsavedTrackIds).subtract(gone)); // deleted since: nothing to send
    }
    for (auto it = bySource.begin(); it != bySource.end(); ++it) {
        // Checked before each group because every send awaits the server.
        if (!m_session) {
            co_return; // signed out meanwhile: the set went with the account
        }
        const QString& type = it.key();
        std::optional<QString> external;
        if (SourceType::isDeviceLocal(type)) {
            external = installationId();
        } else {
            external = cloudAccountName(type);
        }
        const QString label =
            SourceType::isDeviceLocal(type) ? QStringLiteral("This device") : SourceType::label(type);
        try {
            // One failed group does not stop the others; its ids stay in the unsaved set through
            // sendToAccount.
            co_await sendToAccount(std::move(it.value()), label, type, external);
        } catch (...) {
            // Kept for the next refresh; the operation that asked goes on with what it can.
            qDebug().noquote() << "unsaved tracks not sent yet:" << errorText(std::current_exception());
        }
    }
}

QCoro::Task<> AppState::_ensureWelcomeTrack() {
    for (const Track& t : *m_tracks) {
        // The welcome track counts as present whenever any library track carries its remote id.
        if (t.remoteId() == QLatin1String(LocalImportSource::kWelcomeRemoteId)) {
            co_return;
        }
    }
    std::vector<Track> welcome(1, co_await m_localImport.ensureDemoTrack());
    // Saved like any import; its non-empty remote id is kept by _saveImported.
    co_await _saveImported(std::move(welcome), QStringLiteral("This device"), SourceType::localImport);
}

QCoro::Task<std::vector<Track>> AppState::_mergeDiscoveredLocalFiles(std::vector<Track> tracks) {
    std::vector<Track> result;
    bool failed = false;
    try {
        std::vector<Track> repaired = co_await m_localImport.repairLocalPaths(tracks);
        QSet<QString> ids;
        for (const Track& t : repaired) {
            ids.insert(t.id());
        }
        const std::vector<Track> found = co_await m_localImport.discoverCopiedLibraryFiles(ids);
        // Discovered files are merged by id and the result sorted by title; with none discovered,
        // the repaired list keeps its order.
        result = found.empty() ? std::move(repaired) : mergedById(repaired, found);
    } catch (...) {
        failed = true;
    }
    // Any failure in repairing or discovering returns the input tracks unchanged.
    co_return failed ? tracks : result;
}
