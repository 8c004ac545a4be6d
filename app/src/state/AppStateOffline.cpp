// Offline copies of library tracks and uploads of device files to the hosted storage.
#include "state/AppState.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/AppConfig.h"
#include "core/Errors.h"
#include "core/FilePaths.h"
#include "models/SourceTypes.h"
#include "sources/FileFetcher.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <algorithm>

int AppState::transfersRunning() const {
    int running = static_cast<int>(m_downloadProgress.size());
    if (m_uploadProgress) {
        running += m_uploadProgress->count - m_uploadProgress->index;
    }
    return running;
}

void AppState::_announceProgress() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDownloadProgressNotifyAt >= m_progressThrottle) {
        m_lastDownloadProgressNotifyAt = now;
        emit progressChanged();
        return;
    }
    if (m_downloadProgressTimer == nullptr) {
        m_downloadProgressTimer = new QTimer(this);
        m_downloadProgressTimer->setSingleShot(true);
        connect(m_downloadProgressTimer, &QTimer::timeout, this, [this] {
            m_lastDownloadProgressNotifyAt = std::chrono::steady_clock::now();
            emit progressChanged();
        });
    }
    // The last update of a burst is always heard, one interval later.
    m_downloadProgressTimer->start(m_progressThrottle);
}

void AppState::setDownloadFraction(const QString& trackId, double fraction) {
    if (!m_downloadProgress.contains(trackId)) {
        return; // finished or cancelled meanwhile: a late report must not bring it back
    }
    m_downloadProgress[trackId] = std::clamp(fraction, 0.0, 1.0);
    _announceProgress();
}

void AppState::cancelDownload(const QString& trackId) {
    // Cancelling a file of a bulk download cancels the rest of it too: the files still
    // waiting have no cancel of their own.
    if (m_bulkDownloadIds.contains(trackId)) {
        ++m_bulkDownloadRun;
        m_bulkDownloadIds.clear();
    }
    if (const FetchCancel cancel = m_downloadCancels.value(trackId)) {
        *cancel = true;
    }
}

void AppState::cancelAllDownloads() {
    ++m_bulkDownloadRun;
    for (const FetchCancel& cancel : std::as_const(m_downloadCancels)) {
        *cancel = true;
    }
}

QCoro::Task<FetchOutcome> AppState::fetchWithCredentials(FetchRequest request, QString trackId,
                                                         QString sourceType, FetchCancel cancel) {
    if (m_fetcher == nullptr) {
        m_fetcher = new FileFetcher(this);
    }
    QPointer<AppState> self(this);
    const FileFetcher::Progress progress = [self, trackId](qint64 received, qint64 total) {
        if (self && total >= 1) {
            self->setDownloadFraction(trackId, static_cast<double>(received) / static_cast<double>(total));
        }
    };
    // Tasks are made before they are awaited: GCC 12 destroys some temporaries of a
    // co_await expression twice.
    const bool remote = AppConfig::isHttpUrl(request.source);
    const QUrl address(request.source);
    if (remote) {
        QCoro::Task<QMap<QString, QString>> asking = streamHeadersFor(address, false, sourceType);
        request.headers = co_await std::move(asking);
    }
    QCoro::Task<FetchOutcome> fetching = m_fetcher->fetch(request, progress, cancel);
    FetchOutcome outcome = co_await std::move(fetching);
    if (remote && outcome.result == FetchOutcome::Result::refused && !*cancel) {
        // The token may have run out on the way: renew it once and ask again.
        QCoro::Task<QMap<QString, QString>> renewing = streamHeadersFor(address, true, sourceType);
        request.headers = co_await std::move(renewing);
        QCoro::Task<FetchOutcome> again = m_fetcher->fetch(request, progress, cancel);
        outcome = co_await std::move(again);
    }
    co_return outcome;
}

QCoro::Task<Track> AppState::freshLinkFor(Track track) {
    CloudSource* cloud = m_clouds.find(track.sourceType());
    if (!cloud) {
        co_return track;
    }
    QCoro::Task<QString> asking = cloud->freshAddress(track);
    const QString link = co_await std::move(asking);
    TrackFields fields = track.fields();
    fields.localPath.reset();
    fields.pathOrUri = link;
    co_return Track(std::move(fields));
}

QCoro::Task<> AppState::downloadOne(Track track) {
    const QString id = track.id();
    if (m_downloadProgress.contains(id)) {
        setStatus(QStringLiteral("Already downloading \"%1\"").arg(track.title()));
        co_return;
    }
    const auto generation = m_sessionGeneration;
    m_downloadProgress.insert(id, 0.0);
    const FetchCancel cancel = std::make_shared<std::atomic_bool>(false);
    m_downloadCancels.insert(id, cancel);
    _announceProgress();
    // However it ends, the track no longer counts as downloading.
    const auto finish = [this, id] {
        m_downloadProgress.remove(id);
        m_downloadCancels.remove(id);
        notify();
    };
    FetchOutcome outcome;
    QString target;
    // Some clouds hand out short-lived links: one that ran out between its check and
    // the download is replaced once.
    const CloudSource* cloud = m_clouds.find(track.sourceType());
    const bool linkSource = cloud && cloud->linksRunOut();
    try {
        for (int attempt = 0;; ++attempt) {
            QCoro::Task<Track> resolving = attempt == 0 ? _resolvePlayable(track) : freshLinkFor(track);
            const Track resolved = co_await std::move(resolving);
            const QString source = resolved.effectivePath().value_or(QString());
            if (source.isEmpty()) {
                throw StateError(QStringLiteral("Nothing to download"));
            }
            const std::optional<QString> name = LocalImportSource::offlineFileName(id, source);
            if (!name) {
                throw StateError(QStringLiteral("This track's id cannot name an offline file"));
            }
            target = QDir(m_localImport.offlineDirectory()).filePath(*name);
            const FetchRequest request{source, {}, target};
            QCoro::Task<FetchOutcome> fetching =
                fetchWithCredentials(request, id, track.sourceType(), cancel);
            outcome = co_await std::move(fetching);
            const bool linkGone = outcome.result == FetchOutcome::Result::refused || outcome.status == 403 ||
                                  outcome.status == 404 || outcome.status == 410;
            if (!(linkSource && linkGone && attempt == 0)) {
                break;
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (outcome.result == FetchOutcome::Result::cancelled) {
        setStatus(QStringLiteral("Download of \"%1\" cancelled").arg(track.title()));
        co_return;
    }
    if (!outcome.ok()) {
        throw std::runtime_error(outcome.message.toStdString());
    }
    if (m_sessionGeneration != generation) {
        // Signed out (or in as someone else) while the file came in: it is not theirs.
        QFile::remove(target);
        co_return;
    }
    // The library's record as it is now: favourites or plays changed during a long
    // download are kept.
    std::vector<Track> list = *m_tracks;
    auto it = std::find_if(list.begin(), list.end(), [&](const Track& t) { return t.id() == id; });
    if (it == list.end()) {
        // Deleted while the file came in: a copy must not bring it back, here or, through
        // the server, on every other device.
        QFile::remove(target);
        setStatus(
            QStringLiteral("\"%1\" was removed from the library during its download").arg(track.title()));
        co_return;
    }
    const Track updated = it->copyWith({.localPath = target});
    *it = updated;
    _replaceTracks(std::move(list));
    notify();
    // The offline path belongs to this device only.
    TrackFields shared = updated.fields();
    shared.localPath.reset();
    // No braced list here: GCC 12 destroys the elements of an initializer list in a
    // coroutine twice.
    std::vector<Track> toServer;
    toServer.emplace_back(std::move(shared));
    co_await m_api.upsertTracks(std::move(toServer));
    setStatus(QStringLiteral("Downloaded \"%1\" for offline").arg(track.title()));
}

QCoro::Task<> AppState::downloadOffline(Track track) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, track]() -> QCoro::Task<> {
        co_await downloadOne(track);
    };
    co_await _run(action);
}

QCoro::Task<> AppState::downloadOfflineBulk(QSet<QString> trackIds) {
    // In library order, so a bulk download runs in the order the user sees.
    std::vector<Track> wanted;
    for (const Track& t : *m_tracks) {
        if (trackIds.contains(t.id()) && !t.hasOfflineCopy()) {
            wanted.push_back(t);
        }
    }
    // "Cancel all" and a sign-out end the whole run, not only the file under way.
    const quint64 generation = m_sessionGeneration;
    const quint64 run = ++m_bulkDownloadRun;
    m_bulkDownloadIds.clear();
    for (const Track& t : wanted) {
        m_bulkDownloadIds.insert(t.id());
    }
    std::exception_ptr failure;
    try {
        for (const Track& t : wanted) {
            if (generation != m_sessionGeneration || run != m_bulkDownloadRun) {
                break;
            }
            co_await downloadOffline(t);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (run == m_bulkDownloadRun) {
        m_bulkDownloadIds.clear();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<Track> AppState::uploadOne(Track picked, int index, int count) {
    m_uploadProgress = UploadProgress{index, count, 0.0, picked.title()};
    _announceProgress();
    QPointer<AppState> self(this);
    const ApiClient::UploadProgress progress = [self](qint64 sent, qint64 total) {
        if (self && self->m_uploadProgress && total > 0) {
            self->m_uploadProgress->fraction = static_cast<double>(sent) / static_cast<double>(total);
            self->_announceProgress();
        }
    };
    const QString path = picked.pathOrUri().value_or(QString());
    Track uploaded;
    try {
        QCoro::Task<Track> sending = m_api.uploadToRivovad(path, picked.title(), picked.artist(),
                                                           picked.album(), picked.mediaKind(), progress);
        uploaded = co_await std::move(sending);
    } catch (const ApiException& e) {
        // The server's own words (a full storage, say), and which file they are about.
        throw ApiException(QStringLiteral("Could not upload \"%1\": %2").arg(picked.title(), e.message()),
                           e.statusCode());
    }
    const std::optional<QString> hosted = uploaded.pathOrUri();
    QString absolute;
    if (hosted && !hosted->isEmpty()) {
        absolute = AppConfig::joinApiUrl(m_api.baseUrl(), *hosted);
    }
    Track result = uploaded.copyWith({.pathOrUri = absolute});
    co_return result;
}

QCoro::Task<> AppState::uploadLocalToRivovad() {
    const std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        const std::vector<Track> picked = co_await m_localImport.pickMediaFiles();
        if (picked.empty()) {
            setStatus(QStringLiteral("No files selected"));
            co_return;
        }
        const auto generation = m_sessionGeneration;
        std::vector<Track> uploaded;
        const int count = static_cast<int>(picked.size());
        std::exception_ptr failure;
        try {
            for (int i = 0; i < count; ++i) {
                QCoro::Task<Track> sending = uploadOne(picked[static_cast<size_t>(i)], i, count);
                Track sent = co_await std::move(sending);
                uploaded.push_back(sent);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        m_uploadProgress.reset();
        // The picked files were copied into the library folder to be read and sent; left
        // there, the next start would find them as tracks of this device.
        for (const Track& t : picked) {
            m_localImport.removeLibraryCopy(t);
            if (const std::optional<QString> art =
                    FilePaths::fileInsideFolder(t.artworkUrl(), m_localImport.artDirectory())) {
                QFile::remove(*art);
            }
        }
        if (m_sessionGeneration != generation) {
            co_return; // signed out meanwhile: the next sign-in syncs what reached the server
        }
        // Files sent before a failure are on the server already: they show at once
        // rather than with the next sync.
        if (!uploaded.empty()) {
            std::vector<Track> list = *m_tracks;
            for (const Track& t : uploaded) {
                auto it = std::find_if(list.begin(), list.end(),
                                       [&](const Track& known) { return known.id() == t.id(); });
                if (it != list.end()) {
                    *it = t;
                } else {
                    list.push_back(t);
                }
            }
            std::stable_sort(list.begin(), list.end(), [](const Track& a, const Track& b) {
                return a.title().toLower() < b.title().toLower();
            });
            _replaceTracks(std::move(list));
        }
        notify();
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_await refreshPlan();
        setStatus(QStringLiteral("Uploaded %1 file(s) to Daduzuv Evuri (shared across devices)")
                      .arg(uploaded.size()));
    };
    co_await _run(action);
}
