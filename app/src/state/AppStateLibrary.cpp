// The library list: replacing and patching it, its cache file, the server sync and
// the read-only views the screens draw from.

#include "AppState.h"
#include "state/LoudnessService.h"

#include "api/ApiClient.h"
#include "core/ErrorReporter.h"
#include "core/Guard.h"
#include "core/ReleaseOffThread.h"
#include "library/LibraryMerge.h"
#include "platform/PreferencesStore.h"

#include <QHash>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

constexpr size_t kBackgroundMerge = 80;
constexpr size_t kBackgroundGrouping = 120;
constexpr size_t kRecentlyPlayed = 20;
// Separates the fields of a track's search text; a query holding it (or any other
// control character) is matched field by field.
constexpr QChar kFieldSeparator(0x1F);
// The first character of a search text says the track's kind, so a search by kind reads
// only the texts, never the tracks. Control characters: a query on the texts holds none.
constexpr QChar kAudioMark(0x1D);
constexpr QChar kVideoMark(0x1E);

TrackList share(std::vector<Track> list) {
    return std::make_shared<const std::vector<Track>>(std::move(list));
}

// Lower-cased searchable text of each track: its kind's mark, then title, artist, album,
// genre and source label, separated so that a query never matches across two fields.
QString searchTextOf(const Track& t) {
    // Built in one allocation and lower-cased in place: start-up builds 100,000 of these
    // while it waits, and each extra copy was another trip through the allocator.
    const QString label = t.sourceLabel();
    const std::optional<QString>* fields[] = {&t.artist(), &t.album(), &t.genre()};
    qsizetype size = 1 + t.title().size() + 1 + label.size();
    for (const std::optional<QString>* field : fields) {
        size += 1 + (*field ? (*field)->size() : 0);
    }
    QString text;
    text.reserve(size);
    text += t.isVideo() ? kVideoMark : kAudioMark;
    text += t.title();
    for (const std::optional<QString>* field : fields) {
        text += kFieldSeparator;
        if (*field) {
            text += **field;
        }
    }
    text += kFieldSeparator;
    text += label;
    // Most texts are plain ASCII, lower-cased here without the Unicode tables, which
    // took half of this function's time; the first other character hands the rest to Qt.
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            return std::move(text).toLower();
        }
        if (u >= u'A' && u <= u'Z') {
            c = QChar(static_cast<char16_t>(u + 32));
        }
    }
    return text;
}

std::vector<QString> buildSearchTexts(const std::vector<Track>& tracks) {
    std::vector<QString> texts;
    texts.reserve(tracks.size());
    for (const Track& t : tracks) {
        texts.push_back(searchTextOf(t));
    }
    return texts;
}

// What the worker prepares for a new library: its group indexes and its search text.
struct Prepared {
    AlbumArtistIndexes indexes;
    std::vector<QString> searchTexts;
};

template <typename Keep> TrackList filtered(const std::vector<Track>& tracks, Keep keep) {
    std::vector<Track> out;
    for (const Track& t : tracks) {
        if (keep(t)) {
            out.push_back(t);
        }
    }
    return share(std::move(out));
}

TrackRows rowsOf(TrackList list, std::vector<std::uint32_t> rows) {
    return TrackRows(std::move(list), std::make_shared<const std::vector<std::uint32_t>>(std::move(rows)));
}

bool isPlainQuery(const QString& q) {
    return std::none_of(q.cbegin(), q.cend(), [](QChar c) { return c.unicode() < 0x20; });
}

std::optional<QChar> markOf(std::optional<bool> videos) {
    return videos ? std::optional(*videos ? kVideoMark : kAudioMark) : std::nullopt;
}

// Whether one track is in the result of a search: what the scan over the search texts
// and the field-by-field scan decide for it.
bool trackMatches(const Track& t, const QString& q, std::optional<bool> videos) {
    if (isPlainQuery(q)) {
        const QString text = searchTextOf(t);
        const std::optional<QChar> mark = markOf(videos);
        return (!mark || text.front() == *mark) && text.contains(q);
    }
    auto has = [&](const std::optional<QString>& field) { return field && field->toLower().contains(q); };
    return (t.title().toLower().contains(q) || has(t.artist()) || has(t.album()) || has(t.genre()) ||
            t.sourceLabel().toLower().contains(q)) &&
           (!videos || t.isVideo() == *videos);
}

} // namespace

void AppState::_invalidateLibraryCaches() {
    releaseOffThread(std::move(m_audioTracksCache));
    releaseOffThread(std::move(m_videoTracksCache));
    releaseOffThread(std::move(m_favoriteTracksCache));
    releaseOffThread(std::move(m_filteredTracksCache));
    m_filteredTracksCacheQuery.clear();
    // The memos read the old library: it goes on a worker once nothing shows it.
    for (Search& memo : m_searches) {
        if (memo.result) {
            releaseOffThread(std::move(*memo.result));
        }
    }
    clearSearches();
    for (std::optional<TrackRows>& rows : m_kindRows) {
        if (rows) {
            releaseOffThread(std::move(*rows));
            rows.reset();
        }
    }
    m_albumIndex.reset();
    m_artistIndex.reset();
    m_searchTexts.reset();
    ++m_libraryGeneration;
}

void AppState::_replaceTracks(std::vector<Track> list, bool persist) {
    m_tracks = share(std::move(list));
    m_loudness->libraryChanged(m_tracks);
    _invalidateLibraryCaches();
    _rebuildGroupIndexes(m_tracks, m_libraryGeneration);
    // An emptied library is written too, or the old tracks would come back from the
    // cache at the next start.
    if (persist) {
        _scheduleLibraryPersist();
    }
}

void AppState::buildIndexesHere(const std::vector<Track>& list) {
    AlbumArtistIndexes indexes = buildAlbumArtistIndexes(list);
    m_albumIndex = std::move(indexes.albums);
    m_artistIndex = std::move(indexes.artists);
}

void AppState::_rebuildGroupIndexes(TrackList list, qint64 generation) {
    if (list->empty()) {
        if (generation == m_libraryGeneration) {
            m_albumIndex = GroupIndex();
            m_artistIndex = GroupIndex();
        }
        return;
    }
    if (list->size() < kBackgroundGrouping) {
        buildIndexesHere(*list);
        return;
    }
    ++m_groupingInFlight;
    startDetached(groupInBackground(this, std::move(list), generation), QStringLiteral("groupIndexes"));
}

// A coroutine of its own (not a lambda): its frame keeps the list and the generation
// after _rebuildGroupIndexes has returned, and it checks that the state still exists.
QCoro::Task<> AppState::groupInBackground(QPointer<AppState> self, TrackList list, qint64 generation) {
    std::optional<Prepared> built;
    try {
        // Named, not temporaries inside the co_await: GCC 12 destroys such temporaries
        // twice. Grouping and search texts run side by side on two workers.
        QFuture<AlbumArtistIndexes> grouping =
            QtConcurrent::run([list] { return buildAlbumArtistIndexes(*list); });
        QFuture<std::vector<QString>> searching =
            QtConcurrent::run([list] { return buildSearchTexts(*list); });
        AlbumArtistIndexes indexes = co_await grouping;
        std::vector<QString> texts = co_await searching;
        built = Prepared{std::move(indexes), std::move(texts)};
    } catch (...) {
        // Nothing built: the indexes are built on this thread below instead.
    }
    if (!self) {
        co_return;
    }
    --self->m_groupingInFlight;
    if (generation != self->m_libraryGeneration) {
        co_return; // the library changed while the worker ran
    }
    if (!built) {
        self->buildIndexesHere(*list);
        co_return;
    }
    self->m_albumIndex = std::move(built->indexes.albums);
    self->m_artistIndex = std::move(built->indexes.artists);
    // A patched track since then makes the prepared search text stale; indexes do not
    // depend on what a patch changes.
    if (!self->m_searchTexts && list == self->m_tracks) {
        self->m_searchTexts = std::move(built->searchTexts);
    }
    self->notify();
}

const GroupIndex& AppState::albums() {
    if (!m_albumIndex || !m_artistIndex) {
        buildIndexesHere(*m_tracks);
    }
    return *m_albumIndex;
}

const GroupIndex& AppState::artists() {
    if (!m_albumIndex || !m_artistIndex) {
        buildIndexesHere(*m_tracks);
    }
    return *m_artistIndex;
}

void AppState::_scheduleLibraryPersist(std::optional<std::chrono::milliseconds> delay) {
    if (!m_libraryPersistTimer) {
        m_libraryPersistTimer = new QTimer(this);
        m_libraryPersistTimer->setSingleShot(true);
        connect(m_libraryPersistTimer, &QTimer::timeout, this,
                [this] { startDetached(m_cache.save(*m_tracks), QStringLiteral("libraryCache")); });
    }
    m_libraryPersistTimer->start(delay.value_or(m_persistDelay));
}

QCoro::Task<> AppState::_persistLibraryNow() {
    if (m_libraryPersistTimer) {
        m_libraryPersistTimer->stop();
    }
    co_await m_cache.save(*m_tracks);
}

void AppState::_patchTrackMetadata(const Track& track) {
    const std::vector<Track>& current = *m_tracks;
    auto it =
        std::find_if(current.begin(), current.end(), [&](const Track& t) { return t.id() == track.id(); });
    if (it == current.end()) {
        return;
    }
    const auto index = static_cast<size_t>(it - current.begin());
    std::vector<Track> copy = current;
    copy[index] = track;
    // The old library goes once nothing shows it any more; not here on the UI thread.
    TrackList previous = std::exchange(m_tracks, share(std::move(copy)));
    // One track's text changes (a play count, a favourite, a new title): rebuilding the
    // text of the whole library on the next keystroke would stall the UI thread.
    if (m_searchTexts && index < m_searchTexts->size()) {
        (*m_searchTexts)[index] = searchTextOf(track);
    }

    auto patch = [&](TrackList& memo) -> bool {
        if (!memo) {
            return true;
        }
        auto pos =
            std::find_if(memo->begin(), memo->end(), [&](const Track& t) { return t.id() == track.id(); });
        if (pos == memo->end()) {
            return false;
        }
        std::vector<Track> patched = *memo;
        patched[static_cast<size_t>(pos - memo->begin())] = track;
        releaseOffThread(std::exchange(memo, share(std::move(patched))));
        return true;
    };
    patch(m_audioTracksCache);
    patch(m_videoTracksCache);
    if (!patch(m_favoriteTracksCache) && track.isFavorite()) {
        releaseOffThread(std::move(m_favoriteTracksCache));
    }
    // Rows made for the old library are moved over to the patched one: every other
    // track kept its place, so only the patched track's row can come or go.
    for (size_t kind = 0; kind < m_kindRows.size(); ++kind) {
        if (m_kindRows[kind]) {
            m_kindRows[kind] =
                m_kindRows[kind]->over(m_tracks).withPlace(index, track.isVideo() == (kind == 1));
        }
    }
    for (Search& memo : m_searches) {
        if (memo.result) {
            memo.result =
                memo.result->over(m_tracks).withPlace(index, trackMatches(track, memo.query, memo.videos));
        }
    }
    releaseOffThread(std::move(m_filteredTracksCache));
    m_filteredTracksCacheQuery.clear();
    releaseOffThread(std::move(previous));
    _scheduleLibraryPersist(m_persistDelayAfterPlay);
}

QCoro::Task<> AppState::_restoreLibraryCache() {
    std::vector<Track> cached = co_await m_cache.load();
    if (!cached.empty()) {
        _replaceTracks(std::move(cached), false);
        notify();
    }
}

QCoro::Task<> AppState::_reconcileLocalLibraryFiles() {
    const TrackList before = m_tracks;
    std::vector<Track> result;
    try {
        result = co_await _mergeDiscoveredLocalFiles(*before);
    } catch (...) {
        co_return;
    }
    const bool same = std::equal(
        result.begin(), result.end(), before->begin(), before->end(),
        [](const Track& a, const Track& b) { return a.id() == b.id() && a.pathOrUri() == b.pathOrUri(); });
    if (same) {
        co_return;
    }
    _replaceTracks(std::move(result), false);
    co_await _persistLibraryNow();
    notify();
}

QCoro::Task<> AppState::syncLibrary(bool full) {
    if (!m_session) {
        co_return;
    }
    // Tracks whose save failed go first: a full answer would otherwise drop them as
    // unknown to the server, and the re-index skips what the library already holds.
    co_await sendUnsavedTracks();
    if (!m_session) {
        co_return;
    }
    full = full || m_tracks->empty() || !m_lastSyncAt;
    const TrackList snapshot = m_tracks;
    // A sign-out while this sync waits wins: nothing of the old account is installed.
    const quint64 generation = m_sessionGeneration;
    std::exception_ptr failure;
    try {
        LibraryDelta delta = co_await m_api.delta(full ? std::nullopt : m_lastSyncAt);
        if (generation != m_sessionGeneration) {
            co_return;
        }
        LibraryMergeArgs args{*snapshot, delta.tracks, delta.deletedTrackIds, full, m_api.baseUrl()};
        std::vector<Track> merged;
        if (snapshot->size() + delta.tracks.size() < kBackgroundMerge) {
            merged = mergeAndSortLibrary(args);
        } else {
            QFuture<std::vector<Track>> merging =
                QtConcurrent::run([args = std::move(args)] { return mergeAndSortLibrary(args); });
            merged = co_await merging;
        }
        merged = co_await _mergeDiscoveredLocalFiles(std::move(merged));
        if (generation != m_sessionGeneration) {
            co_return;
        }
        _replaceTracks(std::move(merged), false);
        co_await _persistLibraryNow();
        if (generation != m_sessionGeneration) {
            co_return;
        }

        std::vector<Playlist> playlists = full ? std::vector<Playlist>{} : m_playlists;
        const QSet<QString> deletedPlaylists(delta.deletedPlaylistIds.begin(),
                                             delta.deletedPlaylistIds.end());
        std::erase_if(playlists, [&](const Playlist& p) { return deletedPlaylists.contains(p.id); });
        for (Playlist& incoming : delta.playlists) {
            auto known = std::find_if(playlists.begin(), playlists.end(),
                                      [&](const Playlist& p) { return p.id == incoming.id; });
            if (known != playlists.end()) {
                *known = std::move(incoming);
            } else {
                playlists.push_back(std::move(incoming));
            }
        }
        m_playlists = std::move(playlists);
        m_storageAccounts = std::move(delta.storages);
        m_lastPlayback = std::move(delta.playback);
        m_lastSyncAt = delta.serverTime;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (generation == m_sessionGeneration && m_tracks->empty() && !snapshot->empty()) {
            _replaceTracks(*snapshot, false);
        }
        std::rethrow_exception(failure);
    }
    m_prefs.setText(QStringLiteral("lastSyncAt"), formatIso8601UtcQ(*m_lastSyncAt));
    notify();
}

void AppState::setSearch(const QString& text) {
    m_searchQuery = text;
    releaseOffThread(std::move(m_filteredTracksCache));
    m_filteredTracksCacheQuery.clear();
    clearSearches();
    if (!m_searchDebounce) {
        m_searchDebounce = new QTimer(this);
        m_searchDebounce->setSingleShot(true);
        connect(m_searchDebounce, &QTimer::timeout, this, &AppState::notify);
    }
    m_searchDebounce->start(m_searchDelay);
}

const std::vector<QString>& AppState::searchTexts() {
    if (!m_searchTexts) {
        m_searchTexts = buildSearchTexts(*m_tracks);
    }
    return *m_searchTexts;
}

void AppState::clearSearches() {
    // A memo reads the current library, which stays: only its rows go.
    for (Search& memo : m_searches) {
        memo.result.reset();
        memo.query.clear();
    }
}

TrackRows AppState::searchLibrary(const QString& q, std::optional<bool> videos) {
    const std::vector<Track>& tracks = *m_tracks;
    // Rows are 32-bit places; a library never comes near four billion tracks.
    Q_ASSERT(tracks.size() <= std::numeric_limits<std::uint32_t>::max());
    std::vector<std::uint32_t> rows;
    if (isPlainQuery(q)) {
        const std::vector<QString>& texts = searchTexts();
        const std::optional<QChar> mark = markOf(videos);
        rows.reserve(tracks.size());
        for (size_t i = 0; i < tracks.size(); ++i) {
            const QString& text = texts[i];
            if ((!mark || text.front() == *mark) && text.contains(q)) {
                rows.push_back(static_cast<std::uint32_t>(i));
            }
        }
        rows.shrink_to_fit();
    } else {
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (trackMatches(tracks[i], q, videos)) {
                rows.push_back(static_cast<std::uint32_t>(i));
            }
        }
    }
    return rowsOf(m_tracks, std::move(rows));
}

TrackRows AppState::filteredRows() {
    const QString q = m_searchQuery.trimmed().toLower();
    if (q.isEmpty()) {
        return TrackRows(m_tracks);
    }
    Search& memo = m_searches[0];
    if (!memo.result || memo.query != q) {
        memo.result = searchLibrary(q, std::nullopt);
        memo.query = q;
    }
    return *memo.result;
}

TrackList AppState::filteredTracks() {
    const QString q = m_searchQuery.trimmed().toLower();
    if (q.isEmpty()) {
        return m_tracks;
    }
    if (m_filteredTracksCache && m_filteredTracksCacheQuery == q) {
        return m_filteredTracksCache;
    }
    m_filteredTracksCache = filteredRows().toList();
    m_filteredTracksCacheQuery = q;
    return m_filteredTracksCache;
}

TrackRows AppState::filteredRowsOfKind(bool videos) {
    const QString q = m_searchQuery.trimmed().toLower();
    if (q.isEmpty()) {
        return tracksOfKind(videos);
    }
    Search& memo = m_searches[videos ? 2 : 1];
    if (!memo.result || memo.query != q) {
        memo.result = searchLibrary(q, videos);
        memo.query = q;
    }
    return *memo.result;
}

TrackRows AppState::tracksOfKind(bool videos) {
    std::optional<TrackRows>& memo = m_kindRows[videos ? 1 : 0];
    if (!memo) {
        std::vector<std::uint32_t> rows;
        const std::vector<Track>& tracks = *m_tracks;
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].isVideo() == videos) {
                rows.push_back(static_cast<std::uint32_t>(i));
            }
        }
        memo = rowsOf(m_tracks, std::move(rows));
    }
    return *memo;
}

TrackList AppState::audioTracks() {
    if (!m_audioTracksCache) {
        m_audioTracksCache = tracksOfKind(false).toList();
    }
    return m_audioTracksCache;
}

TrackList AppState::videoTracks() {
    if (!m_videoTracksCache) {
        m_videoTracksCache = tracksOfKind(true).toList();
    }
    return m_videoTracksCache;
}

TrackList AppState::favoriteTracks() {
    if (!m_favoriteTracksCache) {
        m_favoriteTracksCache = filtered(*m_tracks, [](const Track& t) { return t.isFavorite(); });
    }
    return m_favoriteTracksCache;
}

std::vector<Track> AppState::recentlyPlayed() const {
    std::vector<Track> played;
    for (const Track& t : *m_tracks) {
        if (t.lastPlayedAt()) {
            played.push_back(t);
        }
    }
    std::stable_sort(played.begin(), played.end(),
                     [](const Track& a, const Track& b) { return *a.lastPlayedAt() > *b.lastPlayedAt(); });
    if (played.size() > kRecentlyPlayed) {
        played.resize(kRecentlyPlayed);
    }
    return played;
}

std::optional<Track> AppState::lastPlayedTrack() const {
    std::vector<Track> recent = recentlyPlayed();
    if (recent.empty()) {
        return std::nullopt;
    }
    return recent.front();
}

std::vector<Track> AppState::continueWatching() {
    std::vector<Track> out;
    if (!m_lastPlayback || !m_lastPlayback->trackId) {
        return out;
    }
    for (const Track& t : *videoTracks()) {
        const qint64 duration = t.durationMs().value_or(0);
        if (duration <= 0 || *m_lastPlayback->trackId != t.id()) {
            continue;
        }
        const qint64 position = m_lastPlayback->positionMs;
        if (position > 5000 && static_cast<double>(position) / static_cast<double>(duration) < 0.95) {
            out.push_back(t);
        }
    }
    return out;
}

bool AppState::isPlayable(const Track& track) const {
    const CloudSource* cloud = m_clouds.find(track.sourceType());
    return track.playableWithSource(!cloud || cloud->isSignedIn());
}
