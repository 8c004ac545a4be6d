#pragma once

#include "library/GroupIndex.h"
#include "library/LibraryCache.h"
#include "models/Account.h"
#include "models/LinkedFolder.h"
#include "models/PlaybackSnapshot.h"
#include "models/Playlist.h"
#include "models/Track.h"
#include "models/TrackRows.h"
#include "playback/MediaItem.h"
#include "playback/StreamAuthorization.h"
#include "sources/CloudProviders.h"
#include "sources/FileFetcher.h"
#include "sources/LocalImportSource.h"
#include "sources/WalkControl.h"
#include "state/PlaybackService.h"
#include "state/PreferencesService.h"
#include "state/SourceValidation.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ApiClient;
class CastController;
class CloudEnrichment;
class LoudnessService;
class PlaybackService;
class PreferencesService;
class LastFmScrobbler;
class FileFetcher;
struct GoogleAuthResult;
struct PlaybackPushTicket;
class PreferencesStore;
class QTimer;
class SecureStore;
class VideoSession;
class VidovaDodozaRazaruv;

// The one object that owns all observable state and offers every operation the
// screens call. Every change ends with changed(). Lives on the UI thread; its
// implementation is split by concern over several files.
class AppState : public QObject {
    Q_OBJECT
public:
    AppState(ApiClient& api, SecureStore& secure, PreferencesStore& prefs, LibraryCache cache,
             LocalImportSource localImport, QObject* parent = nullptr);
    ~AppState() override;

    // The audio handler created by the entry point, and the video session this state
    // owns from now on. Installs the callbacks that tie both to the state.
    void attachPlayback(VidovaDodozaRazaruv* handler, std::unique_ptr<VideoSession> video);
    // Limits of the play requests; tests shorten them.
    void setPlaybackDelays(std::chrono::milliseconds neighbourWarmUp,
                           std::chrono::milliseconds cloudLinkLimit,
                           std::chrono::milliseconds videoResumeSeek);
    // Replaces the cloud source of its type (tests point it at a loopback stand-in).
    void setCloudSource(std::unique_ptr<CloudSource> source);
    void setPersistDelays(std::chrono::milliseconds normal, std::chrono::milliseconds afterPlay);
    // How often the playback snapshot is sent while something plays; tests shorten it.
    void setPlaybackPushInterval(std::chrono::milliseconds interval);
    void setSearchDebounce(std::chrono::milliseconds delay) { m_searchDelay = delay; }
    // How long any one keychain call may take; tests shorten it.
    void setSecureStoreTimeLimit(std::chrono::milliseconds limit);

    // --- account and session ---
    QCoro::Task<> bootstrap();
    QCoro::Task<> login(QString email, QString password);
    QCoro::Task<> registerAccount(QString email, QString password, std::optional<QString> displayName);
    QCoro::Task<> logout();
    // Signs in with Google in the system browser, connects Drive and syncs the library.
    QCoro::Task<> signInWithGoogle();
    // "Connect Google Drive" on the clouds page: the Drive of a Google identity joins the
    // account signed in now (without a session it is the Google sign-in above).
    QCoro::Task<> connectGoogleDrive();
    // Gives up a browser sign-in that is waiting for the redirect.
    void cancelBrowserSignIn();
    // The sign-in screen offers Google when the build has a client id.
    bool googleSignInAvailable() const;
    QCoro::Task<> refreshPlan();
    QCoro::Task<> refreshFamily();
    QCoro::Task<> inviteFamily(QString email);

    // --- library ---
    QCoro::Task<> syncLibrary(bool full = false);
    void setSearch(const QString& text);
    // The search's result among all tracks; without a search, the library itself.
    TrackList filteredTracks();
    TrackRows filteredRows();
    // The search's result among the songs or among the videos, in one pass (the Audio and
    // Video tabs); without a search, all of them. Rows of the library: a keystroke
    // copies no track handle.
    TrackRows filteredRowsOfKind(bool videos);
    // Every song or every video, as rows of the library (the tab counts).
    TrackRows tracksOfKind(bool videos);
    TrackList audioTracks();
    TrackList videoTracks();
    TrackList favoriteTracks();
    std::vector<Track> recentlyPlayed() const;
    std::optional<Track> lastPlayedTrack() const;
    std::vector<Track> continueWatching();
    const GroupIndex& albums();
    const GroupIndex& artists();
    bool isPlayable(const Track& track) const;

    // --- playback ---
    QCoro::Task<> playTrack(Track track, std::vector<Track> queue = {});
    QCoro::Task<> addToQueue(Track track, bool playNext = false);
    // Queue edits of the queue sheet; every screen redraws after them.
    QCoro::Task<> removeFromQueue(int position);
    QCoro::Task<> clearQueue();
    QCoro::Task<> resumeLastPlayback(bool autoplay);
    // The window went out of sight: an open video pauses unless background playback is on.
    // Returns whether it paused one.
    bool pauseVideoInBackground();
    QCoro::Task<> onLeaveNowPlaying();
    // Sends where playback stands now; the program calls it once more on its way out.
    QCoro::Task<> savePlaybackPosition();
    // Ends all playback: the video closes, the audio stops, and the queue, the mini
    // player and the system media session are emptied. Play requests under way give up.
    QCoro::Task<> stopPlayback();
    // What the player screens show and press.
    PlaybackService& playback() { return *m_playback; }
    const PlaybackService& playback() const { return *m_playback; }
    // The equalizer, the output level and the playback switches of this device.
    PreferencesService& preferences() { return *m_preferences; }
    const PreferencesService& preferences() const { return *m_preferences; }
    VidovaDodozaRazaruv* playerHandler() const { return m_handler; }
    VideoSession* videoSession() const { return m_video.get(); }
    int playGeneration() const { return m_playGeneration; }
    const std::optional<QString>& nowPlayingTrackId() const { return m_nowPlayingTrackId; }

    // --- Last.fm and casting ---
    // Connects a Last.fm account in the system browser (the user allows access there).
    QCoro::Task<> connectLastFm();
    void cancelLastFmConnect();
    QCoro::Task<> disconnectLastFm();
    LastFmScrobbler& scrobbler() { return *m_scrobbler; }
    const LastFmScrobbler& scrobbler() const { return *m_scrobbler; }
    // Replaces the scrobbler (tests point it at a loopback stand-in and their own queue file).
    void setScrobbler(std::unique_ptr<LastFmScrobbler> scrobbler);
    // Sends a track to the casting bridge; fails with the bridge's text.
    QCoro::Task<> castTrack(Track track);
    QCoro::Task<> refreshCast();
    CastController& castController() { return *m_cast; }
    // Even loudness: its settings and the measurement of untagged tracks.
    LoudnessService& loudness() { return *m_loudness; }

    // --- linked folders and on-device files ---
    QCoro::Task<std::optional<LinkedFolder>> linkLocalFolder();
    // Links a folder of a cloud (`pathOrId` as its listing names it) and indexes it.
    QCoro::Task<LinkedFolder> linkCloudFolder(QString sourceType, QString pathOrId, QString folderName);
    QCoro::Task<> addLinkedFolder(LinkedFolder folder);
    void removeLinkedFolder(const QString& id);
    int linkedFolderCountFor(const QString& sourceType) const;
    QCoro::Task<> refreshLinkedFolder(LinkedFolder folder);
    // Synchronises the library with the server and re-indexes every linked folder.
    QCoro::Task<> syncAll();
    QCoro::Task<std::vector<FolderEntry>> listFolderChildren(QString id, LinkedFolder folder);
    Track trackFromFolderEntry(const FolderEntry& entry) const;
    QCoro::Task<> playFolderEntry(FolderEntry entry, std::vector<FolderEntry> shown);
    QCoro::Task<> importLocalMedia(bool videosOnly = false);
    // Plays the media files that `paths` name (a folder: its media in name order)
    // without adding them to the library: files opened from the desktop or the command line.
    QCoro::Task<> openPaths(QStringList paths);
    // Imports the media files that `paths` name into this device's library.
    QCoro::Task<> importPaths(QStringList paths);
    // Adds the media of files and folders to the end of the play queue without importing
    // them (a folder: its media in name order); with nothing playing, plays them.
    QCoro::Task<> enqueuePaths(QStringList paths);
    // Removes every track of a source from the library (and the server), optionally
    // with their offline copies and the source's connection.
    QCoro::Task<> removeCloudFromLibrary(bool deleteOffline, bool disconnect, QString sourceType);
    // A cloud of this type is connected on this device.
    bool cloudConnected(const QString& sourceType) const;
    // The account a cloud is connected as, where its provider told it.
    std::optional<QString> cloudAccountName(const QString& sourceType) const;
    CloudProviders& clouds() { return m_clouds; }

    // --- progress of the long operations, and stopping them ---
    struct IndexProgress {
        QString label;         // the linked folder being indexed
        int found = 0;         // media files met in it so far
        bool stopping = false; // a stop was asked for and is on its way
        // A folder on this device is listed first: then how many of its files are to be
        // copied in, how many were, and the one being copied.
        std::optional<int> total;
        int done = 0;
        QString current;
    };
    const std::optional<IndexProgress>& indexProgress() const { return m_indexProgress; }
    // Reads the tags of cloud tracks in the background after indexing.
    CloudEnrichment& cloudEnrichment();
    // Stops the indexing under way (one folder, or the folders of a sync) at its next
    // safe point. What it gathered by then is saved whole; the next run of the folder
    // skips it and goes on with the rest.
    void cancelIndexing();
    struct ValidationProgress {
        int done = 0;  // candidates looked at
        int total = 0; // candidates of the run
        bool stopping = false;
    };
    const std::optional<ValidationProgress>& validationProgress() const { return m_validationProgress; }
    // Stops a running validation after the check under way; the report covers what was checked.
    void cancelValidation();
    struct ImportProgress {
        int done = 0;    // files looked at
        int total = 0;   // files of the import
        QString current; // the file being copied in now
        bool stopping = false;
    };
    const std::optional<ImportProgress>& importProgress() const { return m_importProgress; }
    // Stops an import after the file under way; the files copied by then are kept.
    void cancelImport();
    // Tests shorten how often the indexing count is looked at.
    void setIndexProgressInterval(std::chrono::milliseconds interval) { m_indexPollInterval = interval; }

    // --- Dropbox and OneDrive connections ---
    // Connects Dropbox in the system browser; the answer comes back on the program's
    // scheme through handleRedirectAddress().
    QCoro::Task<> connectDropbox();
    bool dropboxSignInAvailable() const;
    // An address of the program's scheme handed over by a second process (the
    // browser's answer to a sign-in): true when a waiting sign-in took it.
    bool handleRedirectAddress(const QUrl& address);
    // Connects OneDrive with a pasted token, or with the fragment of a redirect address
    // that carries one, and indexes the whole drive once.
    QCoro::Task<> connectOneDriveWithToken(QString tokenOrFragment);
    // "Sign in with Microsoft": the system browser with a loopback redirect; then as above.
    QCoro::Task<> signInWithMicrosoft();
    bool microsoftSignInAvailable() const;
    LocalImportSource& localImport() { return m_localImport; }

    // --- offline copies and uploads ---
    // Copies a track's file into the offline folder and records it as the track's
    // offline copy; the file appears only once it is complete.
    QCoro::Task<> downloadOffline(Track track);
    QCoro::Task<> downloadOfflineBulk(QSet<QString> trackIds);
    // Stops a running download; it leaves no file and the track as it was.
    void cancelDownload(const QString& trackId);
    void cancelAllDownloads();
    // Sends files picked on this device to the hosted storage.
    QCoro::Task<> uploadLocalToRivovad();
    // Fraction done (0..1) per track being downloaded.
    const QHash<QString, double>& downloadProgress() const { return m_downloadProgress; }
    struct UploadProgress {
        int index = 0; // 0-based position of the file being sent
        int count = 0;
        double fraction = 0.0; // of the current file
        QString title;
    };
    const std::optional<UploadProgress>& uploadProgress() const { return m_uploadProgress; }
    // Downloads running and files still to upload.
    int transfersRunning() const;
    // Tests shorten the throttle of progress notifications.
    void setProgressThrottle(std::chrono::milliseconds interval) { m_progressThrottle = interval; }

    // --- source validation ---
    QCoro::Task<SourceValidationReport> validateSourceFiles(bool onlyFlagged = false);
    QCoro::Task<bool> revalidateTrackSource(Track track);
    QCoro::Task<> removeMissingSourcesConfirmed(QSet<QString> ids);
    void dismissMissingBadges(const QSet<QString>& ids);
    bool isSourceMissing(const Track& track) const { return m_missingSourceTrackIds.contains(track.id()); }

    // --- edits and playlists ---
    QCoro::Task<> toggleFavorite(QString trackId);
    QCoro::Task<> setFavoriteBulk(QSet<QString> trackIds);
    QCoro::Task<> deleteTrack(QString trackId);
    QCoro::Task<> deleteTracks(QStringList trackIds, bool deleteOffline);
    QCoro::Task<> createPlaylist(QString name, QStringList trackIds);
    QCoro::Task<> addTracksToPlaylist(QString playlistId, QStringList trackIds);
    QCoro::Task<> renamePlaylist(QString playlistId, QString name);
    QCoro::Task<> deletePlaylist(QString playlistId);
    QCoro::Task<> playPlaylist(Playlist playlist);

    // --- observable fields ---
    const std::optional<AuthSession>& session() const { return m_session; }
    const std::optional<PlanInfo>& storageUsage() const { return m_storageUsage; }
    TrackList tracks() const { return m_tracks; }
    const std::vector<Playlist>& playlists() const { return m_playlists; }
    const std::vector<StorageAccount>& storageAccounts() const { return m_storageAccounts; }
    const std::vector<FamilyMember>& familyMembers() const { return m_familyMembers; }
    const std::vector<LinkedFolder>& linkedFolders() const { return m_linkedFolders; }
    const QSet<QString>& missingSourceTrackIds() const { return m_missingSourceTrackIds; }
    const std::optional<PlaybackSnapshot>& lastPlayback() const { return m_lastPlayback; }
    const std::optional<Timestamp>& lastSyncAt() const { return m_lastSyncAt; }
    const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    bool busy() const { return m_busy; }
    bool ready() const { return m_ready; }
    const QString& searchQuery() const { return m_searchQuery; }
    qint64 libraryGeneration() const { return m_libraryGeneration; }
    ApiClient& api() { return m_api; }

    // --- shell navigation ---
    // Asks the shell for tab `tab` (clamped to 0..4) and, when `libraryTab` is given,
    // the library page for that sub-tab. Every request counts, also a repeated one.
    void requestShellTab(int tab, std::optional<int> libraryTab = std::nullopt) {
        m_shellTab = std::clamp(tab, 0, 4);
        if (libraryTab) {
            m_requestedLibraryTab = libraryTab;
        }
        ++m_shellTabRequestSerial;
        notify();
    }
    int shellTab() const { return m_shellTab; }
    int shellTabRequestSerial() const { return m_shellTabRequestSerial; }
    const std::optional<int>& requestedLibraryTab() const { return m_requestedLibraryTab; }
    // The library page takes a sub-tab request once; taking it changes nothing on screen.
    void consumeRequestedLibraryTab() { m_requestedLibraryTab.reset(); }

    // Sends tracks saved on this device to the account (their storage account first,
    // made when missing). A failure keeps them in the unsaved set and is raised.
    QCoro::Task<> sendToAccount(std::vector<Track> tracks, QString displayName, QString sourceType,
                                std::optional<QString> externalId);
    // Sends the tracks whose earlier save failed; what fails again waits for the next time.
    QCoro::Task<> sendUnsavedTracks();
    void storeUnsavedSet(QSet<QString> ids);
    // True while a background grouping run has not come back.
    bool groupingInFlight() const { return m_groupingInFlight > 0; }
    // The playback snapshot this device last pushed or received.
    void setLastPlayback(std::optional<PlaybackSnapshot> snapshot) { m_lastPlayback = std::move(snapshot); }

signals:
    void changed();
    // A count or fraction of a long operation moved (indexing, import, source check,
    // download, upload): only the strips, rings and lines that show it follow. Its start
    // and end are changes of their own.
    void progressChanged();

private:
    friend class AppStateAccess;

    // --- internals shared by the parts of the state (tests reach them through AppStateAccess) ---
    QCoro::Task<> _disconnectLocalCloud(QString sourceType);
    // progressChanged(), at most once per throttle interval (the last move is never lost).
    void _announceProgress();
    SourceCheckKind _sourceCheckKind(const Track& track) const;
    QCoro::Task<SourceAvailability> _sourceStillAvailable(Track track, SourceCheckKind kind);
    void _setMissingSourceIds(QSet<QString> ids);
    // --- internals shared by the parts of the state ---
    // Runs a user operation: busy flag, status line, and the end of the session when the
    // server no longer accepts it. Sign-in calls pass `endsSessionOnAuthFailure` false:
    // a refused password is not an expired session and must not wipe the device.
    QCoro::Task<> _run(const std::function<QCoro::Task<>()>& action, bool endsSessionOnAuthFailure = true);
    static bool _isAuthFailure(const std::exception_ptr& error);
    QCoro::Task<std::optional<QString>> _readSecret(QString key);
    static QString _deviceName();
    QCoro::Task<> _persistSession(AuthSession session);
    QCoro::Task<> _clearLocalSession();
    void _replaceTracks(std::vector<Track> list, bool persist = true);
    void _invalidateLibraryCaches();
    void _scheduleLibraryPersist(std::optional<std::chrono::milliseconds> delay = std::nullopt);
    QCoro::Task<> _persistLibraryNow();
    void _patchTrackMetadata(const Track& track);
    QCoro::Task<> _restoreLibraryCache();
    QCoro::Task<> _reconcileLocalLibraryFiles();
    QCoro::Task<> _recordPlay(Track track);
    QCoro::Task<> _saveImported(std::vector<Track> tracks, QString displayName, QString sourceType,
                                std::optional<QString> externalId = std::nullopt);
    QCoro::Task<> _ensureWelcomeTrack();
    QCoro::Task<std::vector<Track>> _mergeDiscoveredLocalFiles(std::vector<Track> tracks);
    QCoro::Task<> _deleteOfflineFile(Track track);
    QCoro::Task<Track> _resolvePlayable(Track track);
    // The credentials each track's stream may carry, decided by where the stream goes:
    // the account token only to the account server, the Drive token only to the Drive
    // API, never over plain http but to loopback in development builds.
    QHash<QString, QMap<QString, QString>> _headersFor(const std::vector<Track>& tracks) const;
    // The address a track streams from: hosted paths made absolute, a Drive file id
    // turned into its media address; everything else as it is.
    Track _streamable(const Track& track) const;
    static bool _isLocallyReady(const Track& track);
    MediaItem _mediaItemFor(const Track& track) const;
    QCoro::Task<> _pushPlayback(bool isPlaying);
    void _onTrackStarted(const Track& track);
    void _onTrackScrobble(const Track& track);

    void notify() { emit changed(); }
    void setStatus(std::optional<QString> message);
    // The status line and the log for a failed operation; an expired session ends here.
    QCoro::Task<> reportFailure(std::exception_ptr failure, QString context, bool endsSessionOnAuthFailure);
    // The playlist with this id, or "Playlist not found".
    const Playlist& findPlaylist(const QString& id) const;
    void _rebuildGroupIndexes(TrackList list, qint64 generation);
    static QCoro::Task<> groupInBackground(QPointer<AppState> self, TrackList list, qint64 generation);
    void buildIndexesHere(const std::vector<Track>& list);
    QCoro::Task<> afterSignIn(AuthSession session);
    QCoro::Task<> restoreAtStartUp();
    // The secure store, each call under the keychain's time limit (TimeLimitError).
    QCoro::Task<std::optional<QString>> secureRead(QString key);
    QCoro::Task<> secureWrite(QString key, QString value);
    QCoro::Task<> secureRemove(QString key);
    QCoro::Task<> secureClear();
    void storeMissingSet();
    void removeMissing(const QSet<QString>& ids);
    // Builds the loudness service and stores what it measures with the tracks.
    void setUpLoudness();
    // Copies `files` into the library with a progress that the screens show and a
    // stop, saves the tracks copied (all of them, or those before a stop) and says so.
    QCoro::Task<> importWithProgress(QStringList files, bool videosOnly, QStringList nothingThere = {});
    void installPlaylist(Playlist playlist);
    const std::vector<QString>& searchTexts();
    // The rows of the library whose search text holds `q` (lower-cased), of one kind
    // when given.
    TrackRows searchLibrary(const QString& q, std::optional<bool> videos);
    // Forgets every memoised search (a new query, a new library).
    void clearSearches();
    void persistLinkedFolders();
    QCoro::Task<> installSorted(std::vector<Track> tracks);
    // Copies the new files of a linked device folder into the library: their count,
    // or none when the folder holds no media at all.
    QCoro::Task<std::optional<size_t>> indexLocalFolder(LinkedFolder folder, WalkControlPtr control);
    // Indexes a cloud folder through its source: the count saved, none when it holds no media.
    QCoro::Task<std::optional<size_t>> indexCloudFolder(LinkedFolder folder, WalkControlPtr control);
    // The progress and stop control of one folder's indexing, from its start to its end.
    WalkControlPtr beginIndexing(const QString& label);
    void endIndexing(const WalkControlPtr& control);
    void pollIndexProgress();
    struct IndexingScope;
    void wireScrobbler();
    QCoro::Task<> restoreScrobbler();
    // Ties a cloud source's token renewals and revocation to this device's stores.
    void wireCloudSource(CloudSource& source);
    // Gives every cloud source its stored tokens; renewals and account labels follow in
    // the background.
    QCoro::Task<> restoreCloudSessions();
    QCoro::Task<> restoreCloudSession(CloudSource& source);
    static QCoro::Task<> renewInBackground(QPointer<AppState> self, QString sourceType);
    QCoro::Task<> persistCloudTokens(CloudSource& source);
    // Tells the account server of the Drive this Google grant opened; a refusal signs
    // the Drive out again and is raised.
    QCoro::Task<> registerDrive(GoogleAuthResult result);
    QCoro::Task<> onCloudRevoked(QString sourceType);
    QCoro::Task<Track> resolveCloudLink(Track track);
    // A track whose stored link runs out, with a link that serves now; other tracks as
    // they are. No status line and no library change: the queue renews its neighbours with it.
    QCoro::Task<Track> renewCloudLink(Track track);
    QCoro::Task<> finishOneDriveConnection(QString accessToken);
    QCoro::Task<Track> resolveLocal(Track track);
    // The play list of a request: the playable tracks of the path's kind with the
    // resolved track in it, and the index of that track.
    std::pair<std::vector<Track>, int> playListFor(const Track& resolved,
                                                   const std::vector<Track>& queue) const;
    // The resolved track of a play request, or none when a newer request overtook it.
    QCoro::Task<std::optional<Track>> resolveForPlay(Track track, int generation);
    QCoro::Task<> playVideo(Track resolved, std::vector<Track> queue, int generation);
    // The credentials of a stream that one of the players is about to open.
    // `sourceType`: the source of the track the stream plays; when not given, it is
    // looked up among the tracks that stream from `address`.
    QCoro::Task<QMap<QString, QString>> streamHeadersFor(QUrl address, bool refused,
                                                         std::optional<QString> sourceType = std::nullopt);
    // The tokens this device holds now, with the origins each may go to.
    StreamTokens streamTokens() const;
    // A video entry that the handler's queue reached; the queue stays.
    QCoro::Task<> playQueuedVideo(Track track, int index);
    QCoro::Task<> openVideo(Track resolved, int index, int generation);
    QCoro::Task<> playAudio(Track resolved, std::vector<Track> queue, int generation);
    static QCoro::Task<> warmNeighborsAfterPlay(QPointer<AppState> self, std::vector<Track> list, int index,
                                                int generation);
    QCoro::Task<> _resolveNeighborsLocalFirst(std::vector<Track>& list, int index);
    // One offline download: resolution, the fetch off the UI thread, the library update.
    QCoro::Task<> downloadOne(Track track);
    // A track whose links run out, with a download link just handed out for it.
    QCoro::Task<Track> freshLinkFor(Track track);
    QCoro::Task<FetchOutcome> fetchWithCredentials(FetchRequest request, QString trackId, QString sourceType,
                                                   FetchCancel cancel);
    void setDownloadFraction(const QString& trackId, double fraction);
    QCoro::Task<Track> uploadOne(Track picked, int index, int count);
    // This installation of the program: names the storage account its own files are
    // filed under, so that every device can tell its files from another device's.
    // Made at first use; it outlives sign-outs.
    QString installationId();
    // A device-local track filed under another installation's storage account.
    bool livesOnAnotherDevice(const Track& track) const;
    // The offline copy of a track is gone: the track stays, without the copy.
    void forgetOfflineCopy(const QString& trackId);
    // Side tasks that must never fail the operation that started them.
    void startSideTask(QCoro::Task<> task);

    ApiClient& m_api;
    SecureStore& m_secure;
    PreferencesStore& m_prefs;
    LibraryCache m_cache;
    LocalImportSource m_localImport;
    CloudProviders m_clouds;
    std::unique_ptr<LastFmScrobbler> m_scrobbler;
    std::unique_ptr<CastController> m_cast;
    std::unique_ptr<LoudnessService> m_loudness;
    std::unique_ptr<PlaybackService> m_playback;
    std::unique_ptr<PreferencesService> m_preferences;

    QTimer* m_searchDebounce = nullptr;
    QTimer* m_libraryPersistTimer = nullptr;
    std::chrono::milliseconds m_persistDelay{2000};
    std::chrono::milliseconds m_persistDelayAfterPlay{5000};
    std::chrono::milliseconds m_searchDelay{180};

    qint64 m_libraryGeneration = 0;
    // Counts ended sessions: work that awaited across a sign-out compares it and drops
    // what it would have written.
    quint64 m_sessionGeneration = 0;
    std::chrono::milliseconds m_secureLimit{10000};
    std::optional<AuthSession> m_session;
    std::optional<PlanInfo> m_storageUsage;
    TrackList m_tracks;
    std::vector<Playlist> m_playlists;
    std::vector<StorageAccount> m_storageAccounts;
    std::vector<FamilyMember> m_familyMembers;
    std::vector<LinkedFolder> m_linkedFolders;
    QSet<QString> m_missingSourceTrackIds;
    // Tracks in this device's library that the account does not have yet (their save
    // failed); kept under "unsavedTrackIds" until a later save succeeds.
    QSet<QString> m_unsavedTrackIds;
    QString m_lastSaveFailure; // the text of the last failed save, for the status line
    std::optional<PlaybackSnapshot> m_lastPlayback;
    std::optional<Timestamp> m_lastSyncAt;
    std::optional<QString> m_statusMessage;
    bool m_busy = false;
    bool m_ready = false;
    QString m_searchQuery;
    int m_shellTab = 0;
    int m_shellTabRequestSerial = 0;
    std::optional<int> m_requestedLibraryTab;

    std::optional<IndexProgress> m_indexProgress;
    std::vector<WalkControlPtr> m_indexRuns; // every indexing under way, oldest first
    QTimer* m_indexPoll = nullptr;
    CloudEnrichment* m_enrichment = nullptr; // made on first use, owned as a child
    std::chrono::milliseconds m_indexPollInterval{150};
    std::optional<ValidationProgress> m_validationProgress;
    // The library folder's files while a check runs.
    std::optional<LocalImportSource::LibraryFileIndex> m_validationFiles;
    bool m_validationStopRequested = false;
    std::optional<ImportProgress> m_importProgress;
    WalkControlPtr m_importRun;

    VidovaDodozaRazaruv* m_handler = nullptr;
    std::unique_ptr<VideoSession> m_video;
    int m_playGeneration = 0;
    std::optional<QString> m_nowPlayingTrackId;
    std::optional<QDateTime> m_nowPlayingStartedAt;
    std::chrono::milliseconds m_neighbourWarmUp{300};
    std::chrono::milliseconds m_cloudLinkLimit{8000};
    std::chrono::milliseconds m_videoResumeSeek{250};
    // The snapshot follows playback: on every track change and pause, and at this
    // interval while something plays.
    QTimer* m_playbackPushTimer = nullptr;
    bool m_lastSeenPlaying = false;
    std::shared_ptr<PlaybackPushTicket> m_lastPushTicket;

    FileFetcher* m_fetcher = nullptr;
    QHash<QString, double> m_downloadProgress;
    QHash<QString, FetchCancel> m_downloadCancels;
    // Counts bulk downloads and their cancellations: a run whose number moved on stops.
    quint64 m_bulkDownloadRun = 0;
    QSet<QString> m_bulkDownloadIds; // the tracks of the bulk download under way
    std::optional<UploadProgress> m_uploadProgress;
    QTimer* m_downloadProgressTimer = nullptr;
    std::chrono::steady_clock::time_point m_lastDownloadProgressNotifyAt{};
    std::chrono::milliseconds m_progressThrottle{200};

    TrackList m_audioTracksCache;
    TrackList m_videoTracksCache;
    TrackList m_favoriteTracksCache;
    // filteredTracks() as a list of its own, for the query it was made for.
    TrackList m_filteredTracksCache;
    QString m_filteredTracksCacheQuery;
    // The memo of one search: all kinds, songs, videos. A patched track moves the rows
    // over to the patched library instead of searching again.
    struct Search {
        std::optional<bool> videos;
        QString query;
        std::optional<TrackRows> result;
    };
    std::array<Search, 3> m_searches{Search{std::nullopt, {}, {}}, Search{false, {}, {}},
                                     Search{true, {}, {}}};
    std::array<std::optional<TrackRows>, 2> m_kindRows; // songs, videos
    std::optional<GroupIndex> m_albumIndex;
    std::optional<GroupIndex> m_artistIndex;
    // Lower-cased searchable text per track of the current generation, built on first search.
    std::optional<std::vector<QString>> m_searchTexts;
    int m_groupingInFlight = 0;
};
