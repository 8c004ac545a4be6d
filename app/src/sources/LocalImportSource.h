#pragma once

#include "models/FolderEntry.h"
#include "models/Track.h"
#include "sources/WalkControl.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class FileDialogs;

// Everything the program keeps as files on this device: the library directory with the
// imported copies (named by fresh track ids), their cover art and the welcome track,
// and the rules that turn those files back into tracks.
class LocalImportSource {
public:
    static constexpr const char* kWelcomeFile = "vadeda_ruruviv.wav";
    static constexpr const char* kWelcomeTrackId = "11111111-1111-4111-8111-111111111111";
    static constexpr const char* kWelcomeRemoteId = "vedavo-viroved-azuvo";

    // `appSupportDir` holds the "library" folder; `dialogs` may be null where nothing is picked.
    LocalImportSource(QString appSupportDir, FileDialogs* dialogs);

    // The library directory, created with its parents when missing.
    QString libraryDirectory() const;
    // The folder of offline copies of cloud and hosted tracks, created when missing.
    QString offlineDirectory() const;
    // The cover art read from imported files, inside the library folder.
    QString artDirectory() const;
    // The file name of a track's offline copy: the id and the extension of the address
    // it comes from; none when the id could name something outside the folder.
    static std::optional<QString> offlineFileName(const QString& trackId, const QString& source);

    // Asks for media files and copies them in (importFiles).
    QCoro::Task<std::vector<Track>> pickMediaFiles(bool videos = false);
    // Asks for media files; none when the user cancels.
    QCoro::Task<QStringList> pickMediaPaths(bool videos = false);
    // Before each file: how many were looked at, of how many, and the name of the next.
    using ImportReport = std::function<void(int done, int total, const QString& current)>;
    // Copies the media files among `paths` into the library (other files are skipped and
    // named in the error when nothing is left); a copy that fails stops with its reason.
    // With a control the import can be stopped between files; it then returns the
    // tracks copied by then, which may be none.
    QCoro::Task<std::vector<Track>> importFiles(QStringList paths, bool videos = false,
                                                WalkControlPtr control = {}, ImportReport report = {});
    // The media files that `paths` name: a file as it is, a folder's media in name order
    // (its own files, then its folders'). Paths naming nothing are added to `nothingThere`.
    static std::vector<FolderEntry> mediaFilesIn(const QStringList& paths,
                                                 QStringList* nothingThere = nullptr);
    static constexpr size_t kMaxOpenedFiles = 10000;
    static constexpr int kMaxFolderDepth = 16;
    // The directory dialog; nothing when the user cancels or there is no dialog.
    QCoro::Task<std::optional<QString>> chooseDirectory();
    QCoro::Task<std::vector<Track>> scanFolderAt(QString path);
    // One file copied in by a scan, and where it came from.
    struct ScannedFile {
        QString source;
        Track track;
    };
    // Like scanFolderAt, leaving out the files at the paths in `skipSources`.
    // With a control, the scan counts the files it copied and can be stopped between files.
    QCoro::Task<std::vector<ScannedFile>> scanNewFilesAt(QString path, QSet<QString> skipSources,
                                                         WalkControlPtr control = {});
    QCoro::Task<std::vector<Track>> discoverCopiedLibraryFiles(QSet<QString> knownIds);
    QCoro::Task<std::vector<Track>> repairLocalPaths(std::vector<Track> tracks);
    std::optional<QString> resolveLibraryFilePath(const Track& track) const;
    // An on-device import is a copy in the library folder, and the library is rebuilt
    // from that folder at every start: a track that goes takes its copy with it, or it
    // would come back. Only files inside the library folder are touched; a path that
    // leads anywhere else is the user's own file.
    void removeLibraryCopy(const Track& track) const;
    // The library folder's files by name without extension, listed once for many
    // look-ups (a check of a whole library would otherwise list the folder per track).
    using LibraryFileIndex = QHash<QString, QStringList>;
    LibraryFileIndex libraryFileIndex() const;
    std::optional<QString> resolveLibraryFilePath(const Track& track, const LibraryFileIndex& index) const;
    static std::vector<FolderEntry> listLocalChildren(const QString& path);
    QCoro::Task<Track> ensureDemoTrack();

    static QString supportedFormatsLabel();
    static std::optional<QString> _mimeFor(const QString& name);
    static QString extensionForTrack(const Track& track);
    static std::optional<QString> normalizeFilesystemPath(const std::optional<QString>& text);
    static bool localFileExists(const std::optional<QString>& text);
    static QByteArray _silenceWav();

private:
    QString m_appSupportDir;
    FileDialogs* m_dialogs;
};
