// Changes the user makes to single tracks and to playlists.

#include "AppState.h"

#include "api/ApiClient.h"
#include "core/Errors.h"
#include "core/FilePaths.h"
#include "models/SourceTypes.h"
#include "platform/PreferencesStore.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

std::vector<PlaylistItem> numbered(const QStringList& trackIds) {
    std::vector<PlaylistItem> items;
    items.reserve(static_cast<size_t>(trackIds.size()));
    for (const QString& id : trackIds) {
        // Each item's position is its index before the push, counting from 0 in list order:
        // ["a","b","c"] gives (a,0), (b,1), (c,2).
        items.push_back({id, static_cast<qint64>(items.size())});
    }
    return items;
}

} // namespace

void AppState::installPlaylist(Playlist playlist) {
    // Any playlist with the same id is removed first, and the new one is appended. An updated
    // playlist therefore moves to the end of `m_playlists`.
    std::erase_if(m_playlists, [&](const Playlist& p) { return p.id == playlist.id; });
    m_playlists.push_back(std::move(playlist));
}

const Playlist& AppState::findPlaylist(const QString& id) const {
    auto it =
        std::find_if(m_playlists.begin(), m_playlists.end(), [&](const Playlist& p) { return p.id == id; });
    if (it == m_playlists.end()) {
        // A missing id throws instead of returning. The returned reference stays valid only until
        // `m_playlists` is next changed.
        throw StateError(QStringLiteral("Playlist not found"));
    }
    return *it;
}

void AppState::storeMissingSet() {
    QStringList ids(m_missingSourceTrackIds.begin(), m_missingSourceTrackIds.end());
    // Sorting makes the same set always store the same text whatever the hash order: {"b","a"} is
    // stored as "a|b". An empty set stores an empty string.
    ids.sort();
    m_prefs.setText(QStringLiteral("missingSourceTrackIds"), ids.join(QLatin1Char('|')));
}

void AppState::removeMissing(const QSet<QString>& ids) {
    // Returning early when nothing overlaps avoids a preferences write that would change nothing.
    if (!m_missingSourceTrackIds.intersects(ids)) {
        return;
    }
    QSet<QString> remaining = m_missingSourceTrackIds;
    remaining.subtract(ids);
    m_missingSourceTrackIds = std::move(remaining);
    storeMissingSet();
}

QCoro::Task<> AppState::toggleFavorite(QString trackId) {
    const std::vector<Track>& current = *m_tracks;
    auto it = std::find_if(current.begin(), current.end(), [&](const Track& t) { return t.id() == trackId; });
    if (it == current.end()) {
        co_return;
    }
    const Track changed = it->copyWith({.isFavorite = !it->isFavorite()});
    // The vector is copied and one slot replaced, so any holder of the previous `TrackList` keeps
    // the unchanged list. The local change and `notify` come before the server call.
    std::vector<Track> copy = current;
    copy[static_cast<size_t>(it - current.begin())] = changed;
    _replaceTracks(std::move(copy));
    notify();
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, changed]() -> QCoro::Task<> {
        const std::vector<Track> changes(1, changed);
        co_await m_api.upsertTracks(changes);
        setStatus(changed.isFavorite() ? QStringLiteral("Added to favorites")
                                       : QStringLiteral("Removed from favorites"));
    };
    co_await _run(action);
}

QCoro::Task<> AppState::setFavoriteBulk(QSet<QString> trackIds) {
    if (trackIds.isEmpty()) {
        co_return;
    }
    std::vector<Track> next;
    std::vector<Track> changed;
    next.reserve(m_tracks->size());
    // Every matching track is set to favourite, not toggled. Ids absent from the library are
    // ignored, and tracks that were already favourites are still sent.
    for (const Track& t : *m_tracks) {
        if (trackIds.contains(t.id())) {
            changed.push_back(t.copyWith({.isFavorite = true}));
            next.push_back(changed.back());
        } else {
            next.push_back(t);
        }
    }
    _replaceTracks(std::move(next));
    notify();
    try {
        co_await m_api.upsertTracks(changed);
    } catch (...) {
        // The marks stay on this device; the next change sends them again.
    }
    // The count is the number of matching tracks found; for example, 5 ids with 3 in the library
    // give "Added 3 to favorites". The message is the same whether or not the upload succeeded.
    setStatus(QStringLiteral("Added %1 to favorites").arg(changed.size()));
    notify();
}

QCoro::Task<> AppState::_deleteOfflineFile(Track track) {
    // The path comes from a record that other devices can write: only a file in this
    // device's offline folder is ever deleted here.
    if (const std::optional<QString> copy =
            FilePaths::fileInsideFolder(track.localPath(), m_localImport.offlineDirectory())) {
        // The result of `remove` is ignored, so a file that is already gone is no error.
        QFile::remove(*copy);
    }
    co_return;
}

QCoro::Task<> AppState::deleteTrack(QString trackId) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, trackId]() -> QCoro::Task<> {
        // If the id is not in the library, no file is touched, but the server delete below still
        // runs.
        for (const Track& t : *m_tracks) {
            if (t.id() == trackId) {
                co_await _deleteOfflineFile(t);
                break;
            }
        }
        co_await m_api.deleteTrack(trackId);
        std::vector<Track> rest;
        for (const Track& t : *m_tracks) {
            if (t.id() != trackId) {
                rest.push_back(t);
            } else {
                m_localImport.removeLibraryCopy(t);
            }
        }
        _replaceTracks(std::move(rest));
        // A one-element set is built from the pointer range covering `trackId`.
        removeMissing(QSet<QString>(&trackId, &trackId + 1));
        setStatus(QStringLiteral("Removed from library"));
    };
    co_await _run(action);
}

QCoro::Task<> AppState::deleteTracks(QStringList trackIds, bool deleteOffline) {
    if (trackIds.isEmpty()) {
        co_return;
    }
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, trackIds, deleteOffline]() -> QCoro::Task<> {
        // Unlike `deleteTrack`, offline copies are deleted only when the caller asks.
        if (deleteOffline) {
            for (const QString& id : trackIds) {
                for (const Track& t : *m_tracks) {
                    if (t.id() == id) {
                        co_await _deleteOfflineFile(t);
                        break;
                    }
                }
            }
        }
        const qint64 removed = co_await m_api.bulkDeleteTracks(trackIds);
        const QSet<QString> ids(trackIds.begin(), trackIds.end());
        std::vector<Track> rest;
        for (const Track& t : *m_tracks) {
            if (!ids.contains(t.id())) {
                rest.push_back(t);
            } else {
                m_localImport.removeLibraryCopy(t);
            }
        }
        _replaceTracks(std::move(rest));
        removeMissing(ids);
        // The count is what the server reports as removed, which can differ from the number of ids
        // sent.
        setStatus(QStringLiteral("Removed %1 item(s) from library").arg(removed));
    };
    co_await _run(action);
}

QCoro::Task<> AppState::_recordPlay(Track track) {
    std::optional<Track> known;
    // The library's current copy is used, not the track passed in, so counts build on the latest
    // values. A track no longer in the library records nothing.
    for (const Track& t : *m_tracks) {
        if (t.id() == track.id()) {
            known = t;
            break;
        }
    }
    if (!known) {
        co_return;
    }
    const Track played = known->copyWith({.playCount = known->playCount() + 1, .lastPlayedAt = nowUtc()});
    // The local patch stands whatever the upload below does.
    _patchTrackMetadata(played);
    try {
        const std::vector<Track> changes(1, played);
        co_await m_api.upsertTracks(changes);
    } catch (...) {
        // Play counts catch up with the next change of this track.
    }
}

QCoro::Task<> AppState::createPlaylist(QString name, QStringList trackIds) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, name, trackIds]() -> QCoro::Task<> {
        Playlist playlist;
        playlist.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        playlist.name = name;
        playlist.items = numbered(trackIds);
        // The playlist installed is the one the server returns, and the status shows its name. The
        // name is copied before `saved` is moved.
        Playlist saved = co_await m_api.upsertPlaylist(playlist);
        const QString savedName = saved.name;
        installPlaylist(std::move(saved));
        setStatus(QStringLiteral("Playlist \"%1\" saved").arg(savedName));
    };
    co_await _run(action);
}

QCoro::Task<> AppState::addTracksToPlaylist(QString playlistId, QStringList trackIds) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, playlistId, trackIds]() -> QCoro::Task<> {
        const Playlist& playlist = findPlaylist(playlistId);
        QStringList ids;
        for (const PlaylistItem& item : playlist.items) {
            ids << item.trackId;
        }
        // Existing ids keep their order, and only ids not already present are appended. For
        // example, [a,b] plus [b,c] becomes [a,b,c], renumbered 0 to 2.
        const QSet<QString> present(ids.begin(), ids.end());
        for (const QString& id : trackIds) {
            if (!present.contains(id)) {
                ids << id;
            }
        }
        Playlist updated{playlist.id, playlist.name, numbered(ids)};
        Playlist saved = co_await m_api.upsertPlaylist(updated);
        const QString savedName = saved.name;
        installPlaylist(std::move(saved));
        setStatus(QStringLiteral("Added to ") + savedName);
    };
    co_await _run(action);
}

QCoro::Task<> AppState::renamePlaylist(QString playlistId, QString name) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, playlistId, name]() -> QCoro::Task<> {
        const Playlist& playlist = findPlaylist(playlistId);
        Playlist renamed{playlist.id, name.trimmed(), playlist.items};
        // The name is trimmed before sending, and the server's answer replaces the local playlist.
        installPlaylist(co_await m_api.upsertPlaylist(renamed));
    };
    co_await _run(action);
}

QCoro::Task<> AppState::deletePlaylist(QString playlistId) {
    // A named action: GCC 12 destroys a lambda turned into a temporary std::function
    // inside a co_await expression twice.
    const std::function<QCoro::Task<>()> action = [this, playlistId]() -> QCoro::Task<> {
        co_await m_api.deletePlaylist(playlistId);
        // The local playlist is removed only after the server call returns; a throw from
        // `deletePlaylist` skips this line.
        std::erase_if(m_playlists, [&](const Playlist& p) { return p.id == playlistId; });
        setStatus(QStringLiteral("Playlist deleted"));
    };
    co_await _run(action);
}

QCoro::Task<> AppState::playPlaylist(Playlist playlist) {
    QSet<QString> ids;
    for (const PlaylistItem& item : playlist.items) {
        ids.insert(item.trackId);
    }
    std::vector<Track> audio;
    std::vector<Track> video;
    // The queue follows library order, not playlist order. A track listed twice in the playlist is
    // queued once, and tracks not playable on this device are left out.
    for (const Track& t : *m_tracks) {
        if (ids.contains(t.id()) && isPlayable(t)) {
            (t.isVideo() ? video : audio).push_back(t);
        }
    }
    if (audio.empty() && video.empty()) {
        setStatus(QStringLiteral("Playlist has no playable items on this device"));
        notify();
        co_return;
    }
    // Audio wins whenever any playable audio is present: 2 audio and 3 video tracks give a queue
    // of the 2 audio tracks only.
    std::vector<Track> queue = audio.empty() ? std::move(video) : std::move(audio);
    // The first track is copied before the queue is moved into the call.
    const Track first = queue.front();
    co_await playTrack(first, std::move(queue));
}
