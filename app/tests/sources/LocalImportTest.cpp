// The on-device library with real files: WAVs written here, tagged MP3/FLAC/M4A made by
// ffmpeg, and the tags read back through TagLib.

#include "platform/FileDialogs.h"
#include "sources/LocalImportSource.h"
#include "sources/MediaMetadataReader.h"

#include "core/Errors.h"
#include "support/AsyncTest.h"
#include "support/MediaFiles.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Makes the parent folders, then writes the bytes and returns the same path, so calls can sit
// inside lists and answers. An empty QByteArray leaves a zero-length file, which the tests use as
// their empty media. A failed open is reported through EXPECT_TRUE, but the path is still
// returned.
QString write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// A tagged file made by ffmpeg: a 2-second tone with tags, lyrics and a cover picture.
QString tagged(const QTemporaryDir& dir, const QString& name, const QStringList& codec) {
    // The 16x16 one-frame cover is rendered only once per temporary folder. Later calls in the
    // same folder reuse it as the picture input.
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    if (!QFile::exists(cover)) {
        QProcess::execute(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                     "color=red:s=16x16", "-frames:v", "1", cover});
    }
    const QString out = dir.filePath(name);
    // Input 0 is the tone and input 1 is the cover. The two -map options keep audio from the first
    // and video from the second. The caller's codec arguments come next, and then the video stream
    // is marked as an attached picture. The title is padded with spaces so the reader's trimming
    // can be checked.
    QStringList args = {"-loglevel", "error", "-y",   "-f",  "lavfi", "-i", "sine=frequency=440:duration=2",
                        "-i",        cover,   "-map", "0:a", "-map",  "1:v"};
    args << codec;
    args << QStringList{"-disposition:v",
                        "attached_pic",
                        "-metadata",
                        "title=  Tagged Title ",
                        "-metadata",
                        "album_artist=The Band",
                        "-metadata",
                        "album=First Album",
                        "-metadata",
                        "genre=Jazz",
                        "-metadata",
                        "lyrics=la la la",
                        out};
    // QProcess::execute returns ffmpeg's exit code, so 0 means the file was written. The name is
    // streamed into the failure message to tell the cases apart.
    EXPECT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), args), 0) << name.toStdString();
    // The comparison ignores case, so a name like "Song.MP3" also gets the USLT lyrics frame.
    if (name.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
        // ffmpeg keeps lyrics in a TXXX frame; players and taggers use USLT.
        TagLib::MPEG::File mp3(QFile::encodeName(out).constData());
        // TagLib's addFrame takes ownership of the frame, so it is created with new and never
        // deleted here.
        auto* frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
        frame->setText(TagLib::String("la la la", TagLib::String::UTF8));
        // Passing true creates the ID3v2 tag if the file has none yet.
        mp3.ID3v2Tag(true)->addFrame(frame);
        EXPECT_TRUE(mp3.save());
    }
    return out;
}

// "dir" is the app data root handed to the source, and "outside" holds the originals, so copies
// and sources never share a folder. Members are built in declaration order. That is why dir and
// dialogs exist before source is constructed from them.
class LocalImport : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QTemporaryDir outside;
    ScriptedDialogs dialogs;
    LocalImportSource source{dir.path(), &dialogs};

    // The source copies into the "library" subfolder of the data root, and every count of copies
    // below reads that folder.
    QString library() const { return dir.filePath(QStringLiteral("library")); }
    // Deletes only the files at the top level of the library, so the next run's copies can be
    // counted from zero. Subfolders such as art are left in place.
    void emptyLibrary() const {
        for (const QString& copy : QDir(library()).entryList(QDir::Files)) {
            QFile::remove(QDir(library()).filePath(copy));
        }
    }
};

// Stops a walk from another thread once one of its counters reaches `count`, as a user
// does while files are being copied; gives up when the walk ends first.
class StopWhen {
public:
    // The thread starts in the initializer. m_over is declared before m_thread, so it is already
    // false when the thread first reads it. The thread yields in a loop, reading the chosen
    // WalkControl counter through the member pointer. It sets stop once the count is reached, or
    // once the destructor ends the wait; in that second case the walk is already over.
    StopWhen(WalkControlPtr control, std::atomic<int> WalkControl::*counter, int count)
        : m_thread([this, control, counter, count] {
              while (!m_over.load() && (control.get()->*counter).load() < count) {
                  std::this_thread::yield();
              }
              control->stop = true;
          }) {}
    // Setting m_over before join makes sure the thread leaves its loop even if the counter never
    // got to count. Tests put the StopWhen in its own block so the thread is joined before the
    // results are checked.
    ~StopWhen() {
        m_over = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_over{false};
    std::thread m_thread;
};

} // namespace

// Each format is built by ffmpeg in "outside" and read back. Its cover is written under dir/art,
// keyed by "key-" plus the file name.
TEST_F(LocalImport, ReadsTagsPicturesAndLyricsOfCommonFormats) {
    struct Case {
        const char* name;
        QStringList codec;
    };
    const Case cases[] = {
        {"a.mp3", {"-c:a", "libmp3lame", "-c:v", "png", "-id3v2_version", "3"}},
        {"a.flac", {"-c:a", "flac", "-c:v", "png"}},
        {"a.m4a", {"-c:a", "aac", "-c:v", "png"}},
    };
    for (const Case& c : cases) {
        const QString file = tagged(outside, QString::fromLatin1(c.name), c.codec);
        // The arguments here are the file, the title to use when there is none, the artwork key
        // and the artwork folder.
        const MediaTags tags =
            MediaMetadataReader::read(file, QStringLiteral("fallback"), QStringLiteral("key-") + c.name,
                                      dir.filePath(QStringLiteral("art")));
        // ffmpeg wrote "  Tagged Title ", so an exact match shows the spaces were trimmed.
        EXPECT_EQ(tags.title, QStringLiteral("Tagged Title")) << c.name;
        EXPECT_EQ(tags.artist, QStringLiteral("The Band")) << c.name; // album artist stands in for the artist
        EXPECT_EQ(tags.album, QStringLiteral("First Album")) << c.name;
        EXPECT_EQ(tags.genre, QStringLiteral("Jazz")) << c.name;
        // The tone lasts two seconds, so 2000 ms is expected from every container.
        EXPECT_EQ(tags.durationMs, 2000) << c.name;
        ASSERT_TRUE(tags.artworkUrl) << c.name;
        const QString art = QUrl(*tags.artworkUrl).toLocalFile();
        // For example, the FLAC case must produce ".../art/key-a.flac.jpg", a .jpg whatever the
        // source picture was.
        EXPECT_TRUE(art.endsWith(QStringLiteral("/art/key-") + c.name + QStringLiteral(".jpg")));
        EXPECT_GT(QFileInfo(art).size(), 0);
        // Lyrics are checked only for the MP3 (USLT frame) and the FLAC; the M4A is not checked.
        if (QLatin1String(c.name) != QLatin1String("a.m4a")) {
            EXPECT_EQ(tags.lyrics, QStringLiteral("la la la")) << c.name;
        }
    }
}

// The WAV has no tags, so the title stays the fallback. The 2000 ms length still comes from the
// audio itself. The unreadable "junk.mp3" also returns a result carrying its fallback title rather
// than throwing.
TEST_F(LocalImport, UntaggedAndUnreadableFilesKeepTheFallbackTitle) {
    const QString wav = write(outside.filePath(QStringLiteral("plain.wav")), makeWav(8000, 1, 16000));
    const MediaTags plain =
        MediaMetadataReader::read(wav, QStringLiteral("plain"), QStringLiteral("k"), dir.path());
    EXPECT_EQ(plain.title, QStringLiteral("plain"));
    EXPECT_EQ(plain.durationMs, 2000);
    EXPECT_FALSE(plain.artist);
    const QString junk = write(outside.filePath(QStringLiteral("junk.mp3")), "not audio at all");
    EXPECT_EQ(MediaMetadataReader::read(junk, QStringLiteral("junk"), QStringLiteral("k"), dir.path()).title,
              QStringLiteral("junk"));
}

// Five files are picked; the zero-length MP3 and the text file are left out, and the other three
// come back in pick order.
TEST_F(LocalImport, PickingCopiesUnderFreshIdsAndReportsSkippedFiles) {
    const QString song = tagged(outside, QStringLiteral("Song.MP3"), {"-c:a", "libmp3lame", "-c:v", "png"});
    const QString plain =
        write(outside.filePath(QStringLiteral("Untagged Tune.wav")), makeWav(8000, 1, 8000));
    const QString alac = write(outside.filePath(QStringLiteral("x.alac")), makeWav(8000, 1, 8000));
    const QString empty = write(outside.filePath(QStringLiteral("empty.mp3")), QByteArray());
    const QString notes = write(outside.filePath(QStringLiteral("notes.txt")), "hello");
    dialogs.answer = {song, plain, alac, empty, notes};
    const std::vector<Track> tracks = runTask(source.pickMediaFiles());
    ASSERT_EQ(tracks.size(), 3u);
    const Track& first = tracks[0];
    // A new copy's id is a UUID, and its remoteId repeats the same id.
    EXPECT_FALSE(QUuid::fromString(first.id()).isNull());
    EXPECT_EQ(first.remoteId(), first.id());
    // The copy is named by its id and keeps the original extension's case: "Song.MP3" becomes
    // "<id>.MP3".
    EXPECT_EQ(first.pathOrUri(), QDir(library()).filePath(first.id() + QStringLiteral(".MP3")));
    EXPECT_EQ(first.mimeType(), QStringLiteral("audio/mpeg"));
    EXPECT_EQ(first.title(), QStringLiteral("Tagged Title"));
    EXPECT_EQ(first.sourceType(), QStringLiteral("local_import"));
    // The recorded size is that of the source file. An imported track has no updatedAt.
    EXPECT_EQ(first.fileSizeBytes(), QFileInfo(song).size());
    EXPECT_FALSE(first.updatedAt());
    // With no tags, the title is the file name without its extension.
    EXPECT_EQ(tracks[1].title(), QStringLiteral("Untagged Tune"));
    EXPECT_EQ(tracks[1].mimeType(), QStringLiteral("audio/wav"));
    EXPECT_FALSE(tracks[2].mimeType()); // alac has no MIME type
    // The scripted dialog records the filters it was offered; the first list starts with "mp3".
    EXPECT_EQ(dialogs.filters.at(0).first(), QStringLiteral("mp3"));

    // When every pick is unusable, the result is a StateError rather than an empty list. Its
    // message lists the supported formats, then the skipped names in the order they were picked.
    dialogs.answer = {notes, empty};
    try {
        runTask(source.pickMediaFiles());
        FAIL() << "nothing usable was picked";
    } catch (const StateError& e) {
        EXPECT_TRUE(e.message().startsWith(
            QStringLiteral("No supported files were selected.\n\nSupported formats:\nAudio: .mp3, ")));
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("\n\nSkipped: notes.txt, empty.mp3")))
            << e.message().toStdString();
    }
    // Passing true asks for videos, so a pick holding only an audio file is rejected.
    dialogs.answer = {song};
    EXPECT_THROW(runTask(source.pickMediaFiles(true)),
                 StateError); // an audio file when videos were asked for
    // An empty answer counts as a cancel: no tracks and no error.
    dialogs.answer = {};
    EXPECT_TRUE(runTask(source.pickMediaFiles()).empty()); // cancelled
}

// With one scripted failure, the second dialog opens with an empty filter list and its pick is
// used. Here that is one WAV out of two files.
TEST_F(LocalImport, ADialogThatFailsIsRetriedWithoutAFilter) {
    const QString plain = write(outside.filePath(QStringLiteral("a.wav")), makeWav(8000, 1, 8000));
    const QString notes = write(outside.filePath(QStringLiteral("b.txt")), "x");
    dialogs.answer = {plain, notes};
    dialogs.failures = 1;
    EXPECT_EQ(runTask(source.pickMediaFiles()).size(), 1u);
    EXPECT_TRUE(dialogs.filters.at(1).isEmpty());
    // With two failures the retry fails as well. The error keeps the supported-formats text and
    // adds the dialog's failure text after "Details:".
    dialogs.failures = 2;
    try {
        runTask(source.pickMediaFiles());
        FAIL();
    } catch (const StateError& e) {
        EXPECT_TRUE(e.message().startsWith(
            QStringLiteral("Could not open the file picker.\n\nSupported formats:\n")));
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("\n\nDetails: portal not available")));
    }
    // A picked path that does not exist makes the copy fail. The error names the file by its base
    // name.
    dialogs.answer = {outside.filePath(QStringLiteral("vanished.mp3"))};
    try {
        runTask(source.pickMediaFiles());
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Could not copy \"vanished.mp3\" into the app library: No "
                                              "readable path or bytes for vanished.mp3"));
    }
}

// The scan goes into subfolders and accepts ".WAV" in upper case. It skips the JPEG and the
// zero-length MP3, so 2 tracks are found. A second scan copies both again under new ids, and a
// folder that does not exist gives an empty list.
TEST_F(LocalImport, ScanningALinkedFolderCopiesEveryMediaFileAgain) {
    write(outside.filePath(QStringLiteral("Music/a.wav")), makeWav(8000, 1, 8000));
    write(outside.filePath(QStringLiteral("Music/deep/b.WAV")), makeWav(8000, 1, 8000));
    write(outside.filePath(QStringLiteral("Music/deep/cover.jpg")), "jpeg");
    write(outside.filePath(QStringLiteral("Music/zero.mp3")), QByteArray());
    const std::vector<Track> first = runTask(source.scanFolderAt(outside.filePath(QStringLiteral("Music"))));
    ASSERT_EQ(first.size(), 2u);
    const std::vector<Track> again = runTask(source.scanFolderAt(outside.filePath(QStringLiteral("Music"))));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_NE(again[0].id(), first[0].id());
    EXPECT_TRUE(runTask(source.scanFolderAt(outside.filePath(QStringLiteral("nope")))).empty());
}

TEST_F(LocalImport, AFolderCopiedOnTwoWorkersComesBackInListingOrderAndWholeWhenStopped) {
    constexpr int kFiles = 48;
    // File i goes into subfolder i % 5 with 8000 + i samples. Every size is different, so a copy
    // matched to the wrong source shows up as a size mismatch.
    for (int i = 0; i < kFiles; ++i) { // every file a different length, to tell them apart
        write(outside.filePath(QStringLiteral("Music/%1/%2.wav").arg(i % 5).arg(i)),
              makeWav(8000, 1, 8000 + i));
    }
    const QString folder = outside.filePath(QStringLiteral("Music"));
    QStringList listed;
    // This listing, with the same filters and recursion, is the order the results must follow.
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
         it.hasNext();) {
        listed << it.next();
    }
    // Each track is its own source's copy, whole, in the order the folder was listed;
    // and no copy is left in the library without a track.
    auto checkWhole = [&](const std::vector<LocalImportSource::ScannedFile>& files) {
        qsizetype from = 0;
        for (const LocalImportSource::ScannedFile& file : files) {
            const qsizetype at = listed.indexOf(file.source, from);
            ASSERT_GE(at, from) << file.source.toStdString();
            from = at + 1;
            const qint64 size = QFileInfo(file.source).size();
            EXPECT_EQ(file.track.fileSizeBytes(), size);
            EXPECT_EQ(QFileInfo(*file.track.pathOrUri()).size(), size);
        }
        // An equal count of copies and results means no copy was left in the library without its
        // track.
        EXPECT_EQ(QDir(library()).entryList(QDir::Files).size(), static_cast<qsizetype>(files.size()));
    };

    auto whole = std::make_shared<WalkControl>();
    const auto all = runTask(source.scanNewFilesAt(folder, {}, whole));
    ASSERT_EQ(all.size(), static_cast<size_t>(kFiles));
    checkWhole(all);
    // A walk that is not stopped counts all 48 files as both found and done.
    EXPECT_EQ(whole->done.load(), kFiles);
    EXPECT_EQ(whole->found.load(), kFiles);

    // Stopped while copying (as soon as a few files are done): each worker finishes the
    // file it is on, and every copy made has its track.
    emptyLibrary();
    auto stopped = std::make_shared<WalkControl>();
    std::vector<LocalImportSource::ScannedFile> part;
    {
        // The walk is stopped as soon as three copies are done; the block ends the watcher thread
        // before the checks.
        const StopWhen stopper(stopped, &WalkControl::done, 3);
        part = runTask(source.scanNewFilesAt(folder, {}, stopped));
    }
    checkWhole(part);
    // After a stop, found matches the number of tracks returned.
    EXPECT_EQ(stopped->found.load(), static_cast<int>(part.size()));
}

TEST_F(LocalImport, PickedFilesCopiedTwoAtATimeComeBackInOrderAndWholeWhenStopped) {
    QStringList picked;
    // Names are zero-padded, for example "07.wav". After i = 3, 10, 17 and 24 a text file is put
    // in the list, so 34 paths are picked and 30 of them are media.
    for (int i = 0; i < 30; ++i) { // every file a different length, to tell them apart
        picked << write(outside.filePath(QStringLiteral("Picked/%1.wav").arg(i, 2, 10, QLatin1Char('0'))),
                        makeWav(8000, 1, 8000 + i));
        if (i % 7 == 3) {
            picked << write(outside.filePath(QStringLiteral("Picked/notes%1.txt").arg(i)), "not media");
        }
    }
    QStringList media = picked;
    media.removeIf([](const QString& path) { return !path.endsWith(QLatin1String(".wav")); });
    // The tracks are copies of the first media files, in the order they were picked, and
    // the library holds no copy without a track.
    auto checkWhole = [&](const std::vector<Track>& tracks) {
        // Track i must match media[i] in size, so a stopped import returns an in-order prefix of
        // the media picked.
        ASSERT_LE(tracks.size(), static_cast<size_t>(media.size()));
        for (size_t i = 0; i < tracks.size(); ++i) {
            const qint64 size = QFileInfo(media[static_cast<qsizetype>(i)]).size();
            EXPECT_EQ(tracks[i].fileSizeBytes(), size) << i;
            EXPECT_EQ(QFileInfo(*tracks[i].pathOrUri()).size(), size) << i;
        }
        EXPECT_EQ(QDir(library()).entryList(QDir::Files).size(), static_cast<qsizetype>(tracks.size()));
    };
    checkWhole(runTask(source.importFiles(picked)));
    // An import that is not stopped leaves exactly one copy for each of the 30 media files.
    EXPECT_EQ(QDir(library()).entryList(QDir::Files).size(), media.size());

    // Stopped while copying: the copies under way are finished and kept.
    emptyLibrary();
    auto control = std::make_shared<WalkControl>();
    std::vector<Track> part;
    {
        // This run stops once four files are found, with the copies of those files finished.
        const StopWhen stopper(control, &WalkControl::found, 4);
        part = runTask(source.importFiles(picked, false, control));
    }
    checkWhole(part);
}

// Of the several files in the library, only the copy named by a UUID is returned. The id given as
// known, the other names, the empty MP3, the file under art/ and the welcome track are all left
// out. The found copy takes its id as its title and, unlike a picked import, has updatedAt set.
TEST_F(LocalImport, DiscoveryFindsCopiesTheCacheLost) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    write(QDir(library()).filePath(id + QStringLiteral(".wav")), makeWav(8000, 1, 8000));
    write(QDir(library()).filePath(QStringLiteral("known-track-id.wav")), makeWav(8000, 1, 8000));
    write(QDir(library()).filePath(QStringLiteral("short.wav")), makeWav(8000, 1, 8000));
    write(QDir(library()).filePath(QStringLiteral("0123456789-empty.mp3")), QByteArray());
    write(QDir(library()).filePath(QStringLiteral("art/") + id + QStringLiteral("x.mp3")), "ID3");
    runTask(source.ensureDemoTrack());
    const std::vector<Track> found =
        runTask(source.discoverCopiedLibraryFiles({QStringLiteral("known-track-id")}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id(), id);
    EXPECT_EQ(found[0].title(), id);
    EXPECT_TRUE(found[0].updatedAt());
    EXPECT_EQ(found[0].mimeType(), QStringLiteral("audio/wav"));
}

TEST_F(LocalImport, RepairFindsCopiesAfterTheLibraryMoved) {
    // With only the welcome file in the library, a track whose path is gone comes back unchanged.
    runTask(source.ensureDemoTrack());
    const std::vector<Track> untouched = {
        Track::fromJson(boost::json::parse(R"({"id":"x","pathOrUri":"/gone/x.mp3"})").as_object())};
    EXPECT_EQ(runTask(source.repairLocalPaths(untouched)),
              untouched); // only the welcome file: nothing to repair

    // Track 0 is found again in the moved library through its id, "track-one.mp3". Track 1's file
    // URI to an existing file becomes a plain path. Track 2 shares that id but has sourceType
    // gdrive, so its path is left as it is.
    const QString moved = write(QDir(library()).filePath(QStringLiteral("track-one.mp3")), "ID3data");
    const QString present = write(outside.filePath(QStringLiteral("here.mp3")), "ID3data");
    const std::vector<Track> tracks = {
        Track::fromJson(
            boost::json::parse(R"({"id":"track-one","pathOrUri":"/old/home/library/track-one.mp3"})")
                .as_object()),
        Track::fromJson(boost::json::parse(("{\"id\":\"two\",\"pathOrUri\":\"" +
                                            QUrl::fromLocalFile(present).toString() + "\"}")
                                               .toStdString())
                            .as_object()),
        Track::fromJson(
            boost::json::parse(R"({"id":"track-one","sourceType":"gdrive","pathOrUri":"/old/x.mp3"})")
                .as_object()),
    };
    const std::vector<Track> repaired = runTask(source.repairLocalPaths(tracks));
    EXPECT_EQ(repaired[0].pathOrUri(), moved);
    EXPECT_EQ(repaired[1].pathOrUri(), present); // a file URI becomes a plain path
    EXPECT_EQ(repaired[2].pathOrUri(), QStringLiteral("/old/x.mp3"));
}

TEST_F(LocalImport, ResolvingAndExtensions) {
    write(QDir(library()).filePath(QStringLiteral("1AbC.mp3")), "ID3");
    write(QDir(library()).filePath(QStringLiteral("stem-only.flac")), "fLaC");
    auto track = [](const char* json) { return Track::fromJson(boost::json::parse(json).as_object()); };
    // In a "folder:gdrive:" id, the part after the last colon names the copy, with its extension
    // taken from the MIME type. An id with no MIME type is found by its stem alone. A local_import
    // folder id and an id that climbs out of the library resolve to nothing.
    EXPECT_EQ(source.resolveLibraryFilePath(track(R"({"id":"folder:gdrive:1AbC","mimeType":"audio/mpeg"})")),
              QDir(library()).filePath(QStringLiteral("1AbC.mp3")));
    EXPECT_EQ(source.resolveLibraryFilePath(track(R"({"id":"stem-only"})")),
              QDir(library()).filePath(QStringLiteral("stem-only.flac")));
    EXPECT_FALSE(source.resolveLibraryFilePath(track(R"({"id":"folder:local_import:C:\\Music\\a.mp3"})")));
    EXPECT_FALSE(source.resolveLibraryFilePath(track(R"({"id":"../../etc/passwd","pathOrUri":""})")));

    struct Case {
        const char* json;
        const char* ext;
    };
    // In order: the query string is dropped; the extension keeps its case; a path without an
    // extension uses the MIME type; an overlong extension gives way to the MIME type, matched
    // regardless of case; video with no path gives .mp4; an empty track gives .mp3.
    const Case cases[] = {
        {R"({"pathOrUri":"https://x/abc?x=1","mimeType":"video/mp4","mediaKind":"video"})", ".m4a"},
        {R"({"pathOrUri":"/m/Song.FLAC?v=2"})", ".FLAC"},
        {R"({"pathOrUri":"/m/noext","mimeType":"audio/ogg"})", ".ogg"},
        {R"({"pathOrUri":"/m/a.longextension","mimeType":"AUDIO/X-WAV"})", ".wav"},
        {R"({"mediaKind":"video"})", ".mp4"},
        {R"({})", ".mp3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalImportSource::extensionForTrack(track(c.json)), QLatin1String(c.ext)) << c.json;
    }
}

TEST_F(LocalImport, PathsAndLocalFiles) {
    // A file URI is decoded, so "%20" becomes a space, and a plain path is returned as it is. Both
    // an empty string and nullopt give nullopt.
    EXPECT_EQ(LocalImportSource::normalizeFilesystemPath(QStringLiteral("file:///home/u/a%20b.mp3")),
              QStringLiteral("/home/u/a b.mp3"));
    EXPECT_EQ(LocalImportSource::normalizeFilesystemPath(QStringLiteral("/plain/path")),
              QStringLiteral("/plain/path"));
    EXPECT_FALSE(LocalImportSource::normalizeFilesystemPath(QString()));
    EXPECT_FALSE(LocalImportSource::normalizeFilesystemPath(std::nullopt));
    const QString real = write(outside.filePath(QStringLiteral("r.mp3")), "ID3");
    const QString zero = write(outside.filePath(QStringLiteral("z.mp3")), QByteArray());
    // A path or a file URI counts only if it is a non-empty regular file; zero bytes, an https URL
    // or a folder all give false.
    EXPECT_TRUE(LocalImportSource::localFileExists(real));
    EXPECT_TRUE(LocalImportSource::localFileExists(QUrl::fromLocalFile(real).toString()));
    EXPECT_FALSE(LocalImportSource::localFileExists(zero));
    EXPECT_FALSE(LocalImportSource::localFileExists(QStringLiteral("https://example.com/r.mp3")));
    EXPECT_FALSE(LocalImportSource::localFileExists(outside.path()));
}

// Folders come first, as "a" then "B", so case does not decide their order. Media files follow,
// sorted the same way. Dot entries, the text file and the zero-length MP3 are left out. A file's
// id is its full path and its size is its byte count, 3 for "ID3".
TEST_F(LocalImport, ListingPutsFoldersFirstAndHidesDotEntries) {
    const QString root = outside.filePath(QStringLiteral("browse"));
    QDir().mkpath(root + QStringLiteral("/a"));
    QDir().mkpath(root + QStringLiteral("/B"));
    QDir().mkpath(root + QStringLiteral("/.hidden"));
    write(root + QStringLiteral("/zeta.mp3"), "ID3");
    write(root + QStringLiteral("/Alpha.mkv"), "x");
    write(root + QStringLiteral("/.secret.mp3"), "ID3");
    write(root + QStringLiteral("/readme.txt"), "x");
    write(root + QStringLiteral("/empty.mp3"), QByteArray());
    const std::vector<FolderEntry> entries = source.listLocalChildren(root);
    QStringList names;
    for (const FolderEntry& e : entries) {
        names << e.name;
    }
    EXPECT_EQ(names, (QStringList{"a", "B", "Alpha.mkv", "zeta.mp3"}));
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_EQ(entries[2].mediaKind, QStringLiteral("video"));
    EXPECT_EQ(entries[3].size, 3);
    EXPECT_EQ(entries[3].id, root + QStringLiteral("/zeta.mp3"));
    EXPECT_TRUE(source.listLocalChildren(root + QStringLiteral("/missing")).empty());
}

TEST_F(LocalImport, TheWelcomeTrackIsOneSecondOfSilenceWrittenOnce) {
    const Track welcome = runTask(source.ensureDemoTrack());
    EXPECT_EQ(welcome.id(), QStringLiteral("11111111-1111-4111-8111-111111111111"));
    EXPECT_EQ(welcome.remoteId(), QStringLiteral("vedavo-viroved-azuvo"));
    // 8044 bytes in all, of which 8000 are the byte 128; the file must equal _silenceWav().
    EXPECT_EQ(welcome.fileSizeBytes(), 8044);
    QFile file(*welcome.pathOrUri());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, LocalImportSource::_silenceWav());
    EXPECT_EQ(bytes.left(4), "RIFF");
    EXPECT_EQ(bytes.mid(4, 4), QByteArray("\x64\x1f\x00\x00", 4));
    EXPECT_EQ(bytes.mid(24, 4), QByteArray("\x40\x1f\x00\x00", 4));
    EXPECT_EQ(bytes.count(static_cast<char>(128)), 8000);
    const MediaTags tags =
        MediaMetadataReader::read(*welcome.pathOrUri(), QStringLiteral("w"), QStringLiteral("w"), dir.path());
    EXPECT_EQ(tags.durationMs, 1000); // a real one-second WAV
    // Calling ensureDemoTrack again leaves the modification time unchanged, so a welcome file that
    // already exists is not rewritten.
    const QDateTime written = QFileInfo(*welcome.pathOrUri()).lastModified();
    runTask(source.ensureDemoTrack());
    EXPECT_EQ(QFileInfo(*welcome.pathOrUri()).lastModified(), written);
}

TEST_F(LocalImport, AScanKnowsItsEndCountsWhatItCopiesAndAStoppedOneCopiesNothingMore) {
    write(outside.filePath(QStringLiteral("Music/a.wav")), makeWav(8000, 1, 8000));
    write(outside.filePath(QStringLiteral("Music/b.wav")), makeWav(8000, 1, 8000));
    write(outside.filePath(QStringLiteral("Music/Inner/c.wav")), makeWav(8000, 1, 8000));
    write(outside.filePath(QStringLiteral("Music/notes.txt")), "not media");
    auto counted = std::make_shared<WalkControl>();
    // The folder is listed before the copies start: the walk knows its end, the files
    // left out (already there, or not media) are not part of it.
    const QSet<QString> known{outside.filePath(QStringLiteral("Music/b.wav"))};
    const auto files =
        runTask(source.scanNewFilesAt(outside.filePath(QStringLiteral("Music")), known, counted));
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(counted->found.load(), 2);
    EXPECT_EQ(counted->total.load(), 2);
    EXPECT_EQ(counted->done.load(), 2);
    EXPECT_TRUE(counted->current() == QStringLiteral("a.wav") ||
                counted->current() == QStringLiteral("c.wav"))
        << counted->current().toStdString();

    // Stopped before it began: nothing is copied, so nothing is left without its track.
    const int copiesBefore = static_cast<int>(QDir(library()).entryList(QDir::Files).size());
    auto stopped = std::make_shared<WalkControl>();
    // The stop is set before the walk begins: it returns nothing, finds nothing, and adds no copy
    // to the library.
    stopped->stop = true;
    EXPECT_TRUE(
        runTask(source.scanNewFilesAt(outside.filePath(QStringLiteral("Music")), {}, stopped)).empty());
    EXPECT_EQ(QDir(library()).entryList(QDir::Files).size(), copiesBefore);
    EXPECT_EQ(stopped->found.load(), 0);
}
