// Resolving a track to something a player can open: offline copies, files on this
// device, cloud links renewed when they ran out, hosted addresses, and the credentials
// each stream may carry.
#include "state/AppState.h"
#include "state/PlaybackError.h"

#include "api/ApiClient.h"
#include "auth/Destination.h"
#include "core/AppConfig.h"
#include "core/Errors.h"
#include "core/TimeLimit.h"
#include "models/SourceTypes.h"
#include "playback/StreamAuthorization.h"
#include "playback/VideoSession.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <algorithm>

StreamTokens AppState::streamTokens() const {
    StreamTokens tokens;
    tokens.accountOrigin = QUrl(m_api.baseUrl());
    tokens.accountToken = m_api.accessToken();
    for (const std::unique_ptr<CloudSource>& cloud : m_clouds.all()) {
        if (const std::optional<QUrl> origin = cloud->credentialOrigin()) {
            tokens.clouds.push_back({cloud->sourceType(), *origin, cloud->session().accessToken()});
        }
    }
    tokens.plainLoopbackAllowed = AppConfig::allowsLoopbackHttp();
    return tokens;
}

// Works out which credentials may go to the address, renews that party's token, then builds the
// headers. The renewed token is only awaited, never read: the headers come from a second
// streamTokens() call, which picks up whatever the renewal stored.
QCoro::Task<HeaderMap> AppState::streamHeadersFor(QUrl address, bool refused,
                                                  std::optional<QString> sourceType) {
    // Long enough for the player to open the stream and read well into it.
    constexpr std::chrono::seconds kValidity{60};
    const StreamTokens known = streamTokens();
    // The cloud whose own token could go to this address.
    CloudSource* toCloud = nullptr;
    // When several cloud origins accept the address, the last match in the list wins.
    for (const CloudStreamToken& cloud : known.clouds) {
        if (Destination::mayCarryCredentials(address, cloud.origin, known.plainLoopbackAllowed)) {
            toCloud = m_clouds.find(cloud.sourceType);
        }
    }
    const bool toAccount =
        Destination::mayCarryCredentials(address, known.accountOrigin, known.plainLoopbackAllowed);
    // The source type is inferred only when some credential could reach the address. Catalog
    // tracks and the current video are checked first; library tracks are scanned only if neither
    // gave a type.
    if (!sourceType && (toCloud || toAccount)) {
        // The player asks by address only: the track that streams from there says whose
        // stream it is. Tracks of two sources at one address settle nothing.
        bool ambiguous = false;
        const auto look = [&](const Track& t) {
            const std::optional<QString> path = _streamable(t).pathOrUri();
            if (path && QUrl(*path) == address) {
                // A second matching track of another source type marks the result ambiguous. For
                // example, a catalog match of one cloud followed by a video of another gives no
                // type at all.
                ambiguous = ambiguous || (sourceType && *sourceType != t.sourceType());
                sourceType = t.sourceType();
            }
        };
        if (m_handler) {
            for (const Track& t : m_handler->catalog()) {
                look(t);
            }
        }
        if (m_video && m_video->track()) {
            look(*m_video->track());
        }
        if (!sourceType) {
            for (const Track& t : *m_tracks) {
                look(t);
            }
        }
        if (ambiguous) {
            sourceType.reset();
        }
    }
    // The account token is renewed when the type is unknown or is rivovad. A cloud token is
    // renewed only when the inferred type equals that cloud's own type and the cloud can
    // authorize.
    if (toAccount && (!sourceType || *sourceType == SourceType::rivovad)) {
        QCoro::Task<std::optional<QString>> fresh = m_api.freshAccessToken(kValidity, refused);
        co_await std::move(fresh);
    } else if (toCloud && sourceType == toCloud->sourceType() && toCloud->canAuthorize()) {
        try {
            // Tasks are made before they are awaited: GCC 12 destroys some temporaries of
            // a co_await expression twice.
            QCoro::Task<QString> fresh = toCloud->tokenForStream(refused);
            co_await std::move(fresh);
        } catch (const std::exception&) {
            // The provider's own answer to the stream says what is wrong; a refused token
            // has already ended the connection.
        }
    }
    // streamTokens() is rebuilt here so that a token renewed just above is the one placed in the
    // headers.
    co_return streamAuthorization(address, sourceType, streamTokens());
}

// --- resolution ---

bool AppState::_isLocallyReady(const Track& track) {
    // A non-empty offline path counts as ready without checking that the file still exists.
    if (track.localPath() && !track.localPath()->isEmpty()) {
        return true;
    }
    const QString path = track.pathOrUri().value_or(QString());
    if (path.isEmpty()) {
        return false;
    }
    // Otherwise only HTTP addresses and the localImport and icloud types count as playable without
    // resolving; an empty path is never ready.
    return AppConfig::isHttpUrl(path) || track.sourceType() == SourceType::localImport ||
           track.sourceType() == SourceType::icloud;
}

QCoro::Task<Track> AppState::_resolvePlayable(Track track) {
    const bool hasOfflinePath = track.localPath() && !track.localPath()->isEmpty();
    if (hasOfflinePath) {
        // The offline copy wins only if its path normalizes and the file exists. Otherwise
        // resolution falls through to the track's own source.
        const std::optional<QString> offline = LocalImportSource::normalizeFilesystemPath(track.localPath());
        if (offline && LocalImportSource::localFileExists(offline)) {
            co_return track.copyWith({.pathOrUri = *offline});
        }
    }
    std::optional<Track> resolved;
    if (SourceType::isDeviceLocal(track.sourceType())) {
        // Both resolvers either return a track or throw, so resolved always holds a value below.
        resolved = co_await resolveLocal(std::move(track));
    } else {
        resolved = co_await resolveCloudLink(std::move(track));
    }
    if (!hasOfflinePath) {
        Track result = *resolved;
        co_return result;
    }
    // Players open the offline path before anything else; the copy that is gone must
    // not hide the location just resolved.
    TrackFields playable = resolved->fields();
    // Only localPath is dropped; every other field comes from the resolved track.
    playable.localPath.reset();
    co_return Track(std::move(playable));
}

QCoro::Task<Track> AppState::resolveCloudLink(Track track) {
    const std::optional<QString> path = track.pathOrUri();
    const QString type = track.sourceType();
    if (type == SourceType::rivovad) {
        // A relative rivovad path is joined to the API base URL. Anything starting with "http",
        // https included, is left as it is.
        if (path && !path->isEmpty() && !path->startsWith(QLatin1String("http"))) {
            co_return track.copyWith({.pathOrUri = AppConfig::joinApiUrl(m_api.baseUrl(), *path)});
        }
        co_return track;
    }
    CloudSource* cloud = m_clouds.find(type);
    if (!cloud) {
        // A source type with no configured cloud passes through unchanged, as does a cloud whose
        // links do not run out.
        co_return track;
    }
    if (!cloud->linksRunOut()) {
        co_return cloud->streamable(track);
    }
    QString message;
    try {
        // Also a stored link is checked: it may have run out since it was written.
        QCoro::Task<QString> request = cloud->playableAddress(track);
        const std::string what = "Cloud link";
        // The fetch is bounded by m_cloudLinkLimit. A timeout and any other failure both end in a
        // status line, a notify and a PlaybackError carrying the same text.
        const QString link = co_await awaitWithin(std::move(request), m_cloudLinkLimit, what);
        co_return track.copyWith({.pathOrUri = link});
    } catch (const TimeLimitError&) {
        message = QStringLiteral("Cloud resolve timed out for ") + track.title();
    } catch (...) {
        message = QStringLiteral("Cloud resolve failed: ") + errorText(std::current_exception());
    }
    setStatus(message);
    notify();
    throw PlaybackError(message);
}

QCoro::Task<Track> AppState::renewCloudLink(Track track) {
    CloudSource* cloud = m_clouds.find(track.sourceType());
    const bool onDevice = track.localPath() && !track.localPath()->isEmpty();
    // Tracks with an offline path are never renewed. Unlike resolveCloudLink, failures here,
    // timeouts included, propagate to the caller untouched.
    if (onDevice || !cloud || !cloud->linksRunOut()) {
        co_return track;
    }
    // Tasks and texts are named before they are awaited: GCC 12 destroys some
    // temporaries of a co_await expression twice.
    const std::string what = "Cloud link";
    QCoro::Task<QString> request = cloud->playableAddress(track);
    QCoro::Task<QString> limited = awaitWithin(std::move(request), m_cloudLinkLimit, what);
    const QString link = co_await std::move(limited);
    co_return track.copyWith({.pathOrUri = link});
}

QCoro::Task<Track> AppState::resolveLocal(Track track) {
    std::vector<std::optional<QString>> candidates{track.pathOrUri(), track.localPath()};
    const QString remote = track.remoteId();
    if (!remote.isEmpty() &&
        (remote.contains(QLatin1Char('/')) || remote.contains(QLatin1Char('\\')) ||
         remote.startsWith(QLatin1String("content://")) || remote.startsWith(QLatin1String("file://")))) {
        candidates.emplace_back(remote);
    }
    // Checks by id whether the track is in the library, so only library tracks get their stored
    // path corrected.
    const auto known = [this, &track] {
        return std::any_of(m_tracks->begin(), m_tracks->end(),
                           [&](const Track& t) { return t.id() == track.id(); });
    };
    for (const std::optional<QString>& candidate : candidates) {
        if (!candidate) {
            continue;
        }
        const std::optional<QString> path = LocalImportSource::normalizeFilesystemPath(candidate);
        if (!path || path->isEmpty()) {
            continue;
        }
        if (path->startsWith(QLatin1String("content://"))) {
            co_return track.copyWith({.pathOrUri = *path});
        }
        if (LocalImportSource::localFileExists(path)) {
            Track found = track.copyWith({.pathOrUri = *path});
            // A file found at a path other than the stored one is written back to the library, and
            // a persist is scheduled.
            if (*path != track.pathOrUri().value_or(QString()) && known()) {
                _patchTrackMetadata(found);
                _scheduleLibraryPersist();
            }
            co_return found;
        }
    }
    // The library file resolver is the last resort after every candidate fails.
    if (const std::optional<QString> path = m_localImport.resolveLibraryFilePath(track)) {
        Track found = track.copyWith({.pathOrUri = *path});
        if (known()) {
            _patchTrackMetadata(found);
            _scheduleLibraryPersist();
        }
        co_return found;
    }
    QSet<QString> missing = m_missingSourceTrackIds;
    missing.insert(track.id());
    // The set is stored only when the id is new, so repeated failures for one track write the
    // preferences once.
    if (missing != m_missingSourceTrackIds) {
        m_missingSourceTrackIds = std::move(missing);
        storeMissingSet();
    }
    const QString message =
        QStringLiteral("Local file missing for \"%1\". Use Details or Validate sources.").arg(track.title());
    setStatus(message);
    notify();
    throw PlaybackError(message);
}

Track AppState::_streamable(const Track& track) const {
    const std::optional<QString> path = track.pathOrUri();
    // Unlike resolveCloudLink, "remote" here means AppConfig::isHttpUrl, not a plain "http"
    // prefix.
    const bool remote = path && AppConfig::isHttpUrl(*path);
    if (track.sourceType() == SourceType::rivovad && path && !path->isEmpty() && !remote) {
        return track.copyWith({.pathOrUri = AppConfig::joinApiUrl(m_api.baseUrl(), *path)});
    }
    // Any track whose type has a configured cloud is shaped by that cloud.
    if (const CloudSource* cloud = m_clouds.find(track.sourceType())) {
        return cloud->streamable(track);
    }
    return track;
}

QHash<QString, QMap<QString, QString>> AppState::_headersFor(const std::vector<Track>& tracks) const {
    QHash<QString, QMap<QString, QString>> headers;
    const StreamTokens tokens = streamTokens();
    for (const Track& t : tracks) {
        const QString path = _streamable(t).pathOrUri().value_or(QString());
        // Only HTTP addresses can carry headers; local paths are skipped.
        if (!AppConfig::isHttpUrl(path)) {
            continue;
        }
        const QMap<QString, QString> credentials = streamAuthorization(QUrl(path), t.sourceType(), tokens);
        // Tracks with no applicable credentials get no entry, so a missing key means no headers.
        // Tracks sharing an id keep the last one's credentials.
        if (!credentials.isEmpty()) {
            headers.insert(t.id(), credentials);
        }
    }
    return headers;
}

MediaItem AppState::_mediaItemFor(const Track& track) const {
    return mediaItemFor(track);
}
